// The web page in headless Chromium against the real service with the development seal provider:
// the browser script signs page 1 of a fixture and downloads the result; here the download's
// signature must verify.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "dev_service.h"
#include "support/program.h"
#include "support/zip_builder.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;
const char* const kChromium = "/usr/bin/chromium";

TEST(WebE2eTest, SealsAPageInTheBrowserAndTheDownloadVerifies) {
  if (!fs::exists(kChromium)) {
    // CI installs the browser (scripts/install-deps): there a missing browser is a failure.
    if (std::getenv("CI") != nullptr) FAIL() << kChromium << " is missing";
    GTEST_SKIP() << "no Chromium at " << kChromium << " (scripts/install-deps installs it)";
  }
  DevService service;
  const std::string document = testing::CopyFixture("annotated-6p.ofd", service.folder().path());
  const std::string out = service.File("browser");

  testing::Program browser("/usr/bin/env", {"node", QV_WEB_TEST, "file://" QV_WEB_DIR "/index.html", service.url(),
                                            document, out},
                           service.folder().path().string(), service.File("browser.txt"));
  const int status = browser.WaitForExit(150);
  const std::string said = testing::ReadFileOrEmpty(service.File("browser.txt"));
  ASSERT_EQ(status, 0) << said << testing::ReadFileOrEmpty(service.File("server.log"));
  EXPECT_NE(said.find("of its pixels changed"), std::string::npos) << said;

  testing::Program verify(service.File("qv-sign"), {"verify", out + "/signed.ofd"}, service.folder().path().string(),
                          service.File("verify.txt"));
  EXPECT_EQ(verify.WaitForExit(60), 0);
  EXPECT_NE(testing::ReadFileOrEmpty(service.File("verify.txt")).find("Doc_0/Signs/Sign_0/: valid"), std::string::npos)
      << testing::ReadFileOrEmpty(service.File("verify.txt"));
}

}  // namespace
}  // namespace qv::e2e
