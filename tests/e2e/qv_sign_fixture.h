#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dev_service.h"
#include "support/program.h"
#include "support/zip_builder.h"

namespace qv::e2e {

// A service of its own and qv-sign run from its folder, as a user of that service runs it, with a
// five-page document there to work on.
class QvSignFixture : public ::testing::Test {
 protected:
  explicit QvSignFixture(const DevService::Options& options = {})
      : service_(options), app_(service_.folder()) {
    document_ = testing::CopyFixture("multi-page-5-noarea.ofd", app_.path());
  }

  // Runs qv-sign with `arguments` (and the server option); answers its status, keeps its output.
  int run(std::vector<std::string> arguments, bool with_server = true) {
    if (with_server) arguments.push_back("--server=" + service_.url());
    testing::Program sign(app_.File("qv-sign"), arguments, app_.path().string(),
                          app_.File("cli.txt"));
    const int status = sign.WaitForExit(120);
    output_ = testing::ReadFileOrEmpty(app_.File("cli.txt"));
    return status;
  }
  bool said(const std::string& text) const { return output_.find(text) != std::string::npos; }

  DevService service_;
  testing::TempDir& app_;
  std::string document_;
  std::string output_;
};

}  // namespace qv::e2e
