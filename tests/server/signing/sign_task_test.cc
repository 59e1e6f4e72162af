#include "server/signing/sign_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/crypto/sm2.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace qv::signing {
namespace {

// A provider that answers everything and fails where a case says.
class ScriptedOperations : public oes::SealOperations {
 public:
  bool fail_sign = false;
  bool empty_seal = false;
  common::Result<std::string> SealList(const std::string&) override { return std::string("null"); }
  common::Result<std::string> Seal(const std::string&, const std::string&) override {
    return std::string(empty_seal ? "" : "SEAL");
  }
  common::Result<protocol::OESBaseInfo> BaseInfo(const std::string&, const std::string&) override {
    protocol::OESBaseInfo info;
    info.provider.PuchName = "Scripted";
    info.seal_width = 40;
    info.seal_height = 40;
    info.signature_datetime = "20261216000000Z";
    return info;
  }
  common::Result<std::string> Digest(std::string_view data, std::string_view, const std::string&) override {
    return crypto::Sm3(data);
  }
  common::Result<std::string> Sign(protocol::SignParameter) override {
    if (fail_sign) return common::Fail("the seal refused");
    return std::string("SIGNED");
  }
};

class SignTaskTest : public ::testing::Test {
 protected:
  SignTaskTest() {
    config_.oes.subprocess.providers = {{"p", "P"}};
    table_ = oes::InvocationTable::LoadOESProviders(config_);
    std::vector<testing::ZipEntry> entries;
    for (auto& entry : testing::ReadZip(testing::CopyFixture("one-page.ofd", dir_.path()))) {
      entries.push_back({entry.name, entry.content});
    }
    testing::WriteZip(dir_.File("doc.ofd"), entries);
    file_op_ = package::FileOp::NewFileOp(dir_.File("doc.ofd")).value();
    EXPECT_TRUE(file_op_->OpenOfdFile().has_value());
  }

  int run(const std::string& doc_index = "0") {
    const oes::OesInvoker invoker(table_, operations_, operations_);
    SignTask task(config_, invoker);
    const std::string id = task.Sign({doc_index, "1", "s", "10", "20", false, "p"}, file_op_).value();
    while (task.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(task.ReadSignProgress("other").error().text, "unknown task id");
    return std::stoi(task.ReadSignProgress(id).value());
  }

  testing::LogCapture log_;
  testing::TempDir dir_;
  server::Config config_;
  oes::InvocationTable table_;
  ScriptedOperations operations_;
  std::shared_ptr<package::FileOp> file_op_;
};

TEST_F(SignTaskTest, ProgressOfEveryOutcome) {
  operations_.fail_sign = true;
  EXPECT_EQ(run(), -2);
  EXPECT_TRUE(log_.Contains("write sign file error(the seal refused)"));
  operations_.fail_sign = false;
  operations_.empty_seal = true;
  EXPECT_EQ(run(), -1);
  EXPECT_TRUE(log_.Contains("write seal file error(target file content is empty)"));
  operations_.empty_seal = false;
  EXPECT_EQ(run("x"), -1);
  EXPECT_EQ(run("1"), -1);
  EXPECT_TRUE(log_.Contains("invalid doc index"));
  // None of the failed runs left anything to save.
  ASSERT_TRUE(file_op_->SaveOfdFile("").has_value());
  for (const auto& entry : testing::ReadZip(dir_.File("doc.ofd"))) EXPECT_EQ(entry.name.find("Signs"), std::string::npos);
  EXPECT_EQ(run(), 100);
}

}  // namespace
}  // namespace qv::signing
