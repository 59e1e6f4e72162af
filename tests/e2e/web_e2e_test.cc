// The web page in headless Chromium against the real service with the development seal provider,
// the service naming the page's origin in allowed_origins: the page, served from that origin,
// signs page 1 of a fixture and downloads the result, whose signature must verify; it shows every
// page of every document we hold, drawn or framed, at its size; a page of another origin can read
// no answer and makes the service do no work.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "dev_service.h"
#include "support/program.h"
#include "support/zip_builder.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;
const char* const kChromium = "/usr/bin/chromium";
constexpr char kKey[] = "7f3a9c1e5b2d8046a1c3e5f7091b2d4f";

// A static file server on 127.0.0.1: an origin of its own.
class StaticSite {
 public:
  StaticSite(const std::string& folder, const std::string& log_file) : port_(testing::FreePort()) {
    server_ = std::make_unique<testing::Program>(
        "/usr/bin/env",
        std::vector<std::string>{"python3", "-m", "http.server", std::to_string(port_), "--bind",
                                 "127.0.0.1", "--directory", folder},
        folder, log_file);
    EXPECT_TRUE(server_->WaitForPort(port_, 20));
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  uint16_t port_;
  std::unique_ptr<testing::Program> server_;
};

class WebE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kChromium)) {
      // CI installs the browser (scripts/install-deps): there a missing browser is a failure.
      if (std::getenv("CI") != nullptr) FAIL() << kChromium << " is missing";
      GTEST_SKIP() << "no Chromium at " << kChromium << " (scripts/install-deps installs it)";
    }
  }

  // Runs a browser script; answers its exit status and keeps what it said in `said_`.
  int runScript(const std::string& script, const std::vector<std::string>& arguments,
                int seconds = 150) {
    std::vector<std::string> command = {"node", script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    testing::Program browser("/usr/bin/env", command, service_->folder().path().string(),
                             service_->File("browser.txt"));
    const int status = browser.WaitForExit(seconds);
    said_ = testing::ReadFileOrEmpty(service_->File("browser.txt"));
    return status;
  }
  std::string serverLog() const { return testing::ReadFileOrEmpty(service_->File("server.log")); }
  void runSignInBrowser(bool any_origin);

  std::unique_ptr<StaticSite> page_site_;
  std::unique_ptr<DevService> service_;
  std::string said_;
};

// The whole flow both ways: against the shipped configuration (the page's origin listed, calls
// with credentials, a store whose root [verify] trusts: the new signature is "trusted"), and
// against a service that admits any origin ("*", as every configuration written before
// allowed_origins did: calls without them) and trusts no root (the signature is "intact").
TEST_F(WebE2eTest, SealsAPageInTheBrowserAndTheDownloadVerifies) {
  page_site_ = std::make_unique<StaticSite>(QV_WEB_DIR, "/dev/null");
  for (const bool any_origin : {false, true}) {
    SCOPED_TRACE(any_origin ? "any origin" : "the page's origin listed");
    service_.reset();
    auto options = DevService::Options::Serving(
        any_origin ? "" : "allowed_origins = [\"" + page_site_->origin() + "\"]", kKey);
    options.trusted_store = !any_origin;
    service_ = std::make_unique<DevService>(options);
    runSignInBrowser(any_origin);
  }
}

void WebE2eTest::runSignInBrowser(bool any_origin) {
  const std::string document = testing::CopyFixture("annotated-6p.ofd", service_->folder().path());
  const std::string out = service_->File("browser");
  std::vector<std::string> arguments = {page_site_->origin() + "/index.html", service_->url(),
                                        document, out, kKey};
  arguments.push_back(any_origin ? "any-origin" : "trusted");
  ASSERT_EQ(runScript(QV_WEB_TEST_DIR "/sign-in-browser.mjs", arguments), 0)
      << said_ << serverLog();
  EXPECT_NE(said_.find("of its pixels changed"), std::string::npos) << said_;

  // The download checks out alike with no service: trusted with the root, intact without.
  testing::Program verify(
      service_->File("qv-sign"),
      any_origin ? std::vector<std::string>{"verify", out + "/signed.ofd", "--intact-is-enough"}
                 : std::vector<std::string>{"verify", out + "/signed.ofd", "--trust", "root"},
      service_->folder().path().string(), service_->File("verify.txt"));
  EXPECT_EQ(verify.WaitForExit(60), 0);
  EXPECT_NE(testing::ReadFileOrEmpty(service_->File("verify.txt"))
                .find(std::string("Doc_0/Signs/Sign_0/Signature.xml: ") +
                      (any_origin ? "intact" : "trusted")),
            std::string::npos)
      << testing::ReadFileOrEmpty(service_->File("verify.txt"));
}

// Every document of tests/fixtures and every generated layout: each listed page is shown, drawn by
// the renderer from the service's drawing copy or as an empty frame, at its size; a package that
// names no document is refused in words.
TEST_F(WebE2eTest, EveryDocumentIsShownPageByPageAtItsSize) {
  page_site_ = std::make_unique<StaticSite>(QV_WEB_DIR, "/dev/null");
  service_ = std::make_unique<DevService>(
      DevService::Options::Serving("allowed_origins = [\"" + page_site_->origin() + "\"]", kKey));
  const std::string layouts = service_->File("layouts");
  testing::Program make("/usr/bin/env",
                        {"python3", QV_SOURCE_DIR "/tests/support/ofd_layouts.py", layouts},
                        service_->folder().path().string(), service_->File("layouts.txt"));
  ASSERT_EQ(make.WaitForExit(60), 0);
  std::vector<std::string> arguments = {page_site_->origin() + "/index.html", service_->url(),
                                        kKey};
  for (const char* folder :
       {QV_SOURCE_DIR "/tests/fixtures/ofd", QV_SOURCE_DIR "/tests/fixtures/wild"}) {
    for (const auto& file : fs::directory_iterator(folder)) {
      if (file.path().extension() == ".ofd") arguments.push_back(file.path().string());
    }
  }
  for (const auto& file : fs::directory_iterator(layouts))
    arguments.push_back(file.path().string());
  ASSERT_EQ(runScript(QV_WEB_TEST_DIR "/every-document.mjs", arguments, 170), 0)
      << said_ << serverLog();

  const std::set<std::string> refused = {"not-a-zip.ofd", "no-docroot.ofd", "docroot-attribute.ofd",
                                         "no-docbody.ofd"};
  std::istringstream lines(said_);
  size_t shown = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto report = nlohmann::json::parse(line, nullptr, false);
    if (!report.is_object()) continue;
    const std::string name = fs::path(report["document"].get<std::string>()).filename().string();
    SCOPED_TRACE(line);
    ++shown;
    if (refused.contains(name) && report["document"].get<std::string>().starts_with(layouts)) {
      EXPECT_TRUE(report["refused"].get<std::string>().starts_with("The service refused /open: "));
      continue;
    }
    EXPECT_EQ(report["refused"], "");
    EXPECT_GT(report["pages"], 0);
    EXPECT_EQ(report["drawn"].get<int>() + report["framed"].get<int>(), report["pages"]);
    EXPECT_EQ(report["wrongSize"], 0);
  }
  EXPECT_EQ(shown, arguments.size() - 3);
}

TEST_F(WebE2eTest, APageOfAnotherOriginReadsNothingAndCausesNoWork) {
  page_site_ = std::make_unique<StaticSite>(QV_WEB_DIR, "/dev/null");
  service_ = std::make_unique<DevService>(
      DevService::Options::Serving("allowed_origins = [\"" + page_site_->origin() + "\"]", kKey));
  const std::string document = testing::CopyFixture("annotated-6p.ofd", service_->folder().path());
  fs::create_directories(service_->File("hostile"));
  service_->folder().Write("hostile/index.html", "<!doctype html><title>Somewhere else</title>");
  const StaticSite hostile(service_->File("hostile"), "/dev/null");

  ASSERT_EQ(runScript(QV_WEB_TEST_DIR "/hostile-origin.mjs",
                      {hostile.origin() + "/index.html", service_->url(), document, kKey}),
            0)
      << said_ << serverLog();
  const std::string log = serverLog();
  EXPECT_NE(log.find("[warning] origin " + hostile.origin() + " not allowed"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("req: \"/open\""), std::string::npos) << log;  // no route ran
  EXPECT_EQ(log.find("req: \"/oesList\""), std::string::npos) << log;
}

}  // namespace
}  // namespace qv::e2e
