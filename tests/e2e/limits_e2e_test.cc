// Packages that inflate to far more than their size, through the real service with its default
// limits (an entry 256 MiB, a package 1 GiB): a bomb is refused at /open with its reason, an entry
// that lies about its size fails its read and a signing, and a large entry within the limits is
// read within its own size of memory plus 32 MB.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/base64.h"
#include "dev_service.h"
#include "protocol/argument_cipher.h"
#include "support/envelopes.h"
#include "support/http_client.h"
#include "support/program.h"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;
// Every request's arguments are enciphered with this key; the fixture's service is started with
// default Options, so the service must accept it for any route to read its arguments.
constexpr char kKey[] = "9081726354453627";

class LimitsE2eTest : public ::testing::Test {
 protected:
  // Before any test runs, zip_bombs.py writes the packages the tests open into folder() and gets
  // up to 120 s to do it; a failure is only reported, so the tests still run and fail at their
  // /open.
  LimitsE2eTest() {
    testing::Program make("/usr/bin/env",
                          {"python3", QV_SOURCE_DIR "/tests/support/zip_bombs.py", folder()},
                          service_.folder().path().string(), service_.File("bombs.txt"));
    EXPECT_EQ(make.WaitForExit(120), 0) << testing::ReadFileOrEmpty(service_.File("bombs.txt"));
  }
  // A path inside the service's own folder, so the packages are gone when the service's folder is.
  std::string folder() const { return service_.File("bombs"); }

  testing::RouteAnswer post(const std::string& route,
                            const std::vector<std::pair<std::string, std::string>>& arguments) {
    return testing::PostEnciphered(service_.port(), route, arguments, kKey);
  }

  // A line of the server's /proc status, in kB.
  long statusKb(const std::string& key) const {
    // The server process's own status file, found through the pid of the running service.
    std::ifstream status("/proc/" + std::to_string(service_.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      // Status lines read like "VmRSS:   51200 kB": the text after the colon begins with blanks,
      // which std::stol skips, and it stops at " kB", so this answers 51200.
      if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    }
    // -1 when no line has the key or the file cannot be read, for instance once the process has
    // ended.
    return -1;
  }

  std::string log() const { return testing::ReadFileOrEmpty(service_.File("server.log")); }

  DevService service_;
};

TEST_F(LimitsE2eTest, ABombIsRefusedAtOpen) {
  const auto opened = post("/open", {{"f", folder() + "/bomb.ofd"}});
  // A refusal answers the bare envelope; its reason travels beside it.
  EXPECT_TRUE(opened.envelope.bare);
  // 314572800 bytes is 300 MiB, above the default one-entry limit of 268435456 bytes (256 MiB), so
  // the entry's declared size alone refuses the package.
  EXPECT_EQ(opened.reason,
            "entry Doc_0/Res/big.bin declares 314572800 bytes, which exceeds the limit of "
            "268435456 bytes for one entry");
  EXPECT_NE(log().find("[error] open odf file error(entry Doc_0/Res/big.bin declares 314572800 "
                       "bytes, which exceeds"),
            std::string::npos)
      << log();
}

TEST_F(LimitsE2eTest, AnEntryThatLiesAboutItsSizeFailsItsReadAndTheSigning) {
  // This package opens because the entry's declared 1024 bytes are within the limits; only the
  // inflating shows that it lies.
  const std::string session = post("/open", {{"f", folder() + "/liar.ofd"}}).envelope.plain;
  ASSERT_EQ(session.size(), 32u);
  const auto read = post("/read", {{"u", session}, {"f", "Doc_0/Res/big.bin"}});
  EXPECT_TRUE(read.envelope.bare);
  EXPECT_EQ(read.reason, "read Doc_0/Res/big.bin: it inflates past its declared 1024 bytes");
  // The daemon provider and the child provider both read the package, so the lie must surface
  // through each.
  for (const char* provider : {"dev", "dev-child"}) {
    SCOPED_TRACE(provider);
    const std::string task = post("/signSeal", {{"u", session},
                                                {"d", "0"},
                                                {"p", "1"},
                                                {"i", "demo"},
                                                {"x", "10"},
                                                {"y", "10"},
                                                {"b", "false"},
                                                {"sp", provider}})
                                 .envelope.plain;
    nlohmann::json status;
    // At most 600 polls 20 ms apart, about 12 s; if the run never ends, status keeps the last
    // answer and the expectation below prints it.
    for (int i = 0; i < 600; ++i) {
      status = nlohmann::json::parse(
          post("/signStatus", {{"u", session}, {"t", task}}).envelope.plain, nullptr, false);
      if (status["progress"] == 100 || status["progress"] < 0) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status["progress"], -1) << status.dump();
    EXPECT_NE(status["reason"].get<std::string>().find("it inflates past its declared 1024 bytes"),
              std::string::npos)
        << status.dump();
  }
}

TEST_F(LimitsE2eTest, ALargeEntryIsReadWithinItsSizeOfMemoryAndThirtyTwoMegabytes) {
  const std::string session = post("/open", {{"f", folder() + "/large.ofd"}}).envelope.plain;
  ASSERT_EQ(session.size(), 32u);
  // Writing "5" to clear_refs resets the peak resident size (VmHWM) to the current one, so the
  // peak read after the request covers this read only.
  std::ofstream(("/proc/" + std::to_string(service_.pid()) + "/clear_refs").c_str()) << "5";
  const long before = statusKb("VmRSS");
  const auto read = post("/read", {{"u", session}, {"f", "Doc_0/Res/big.bin"}});
  const long peak = statusKb("VmHWM");
  // 200 << 20 is 209715200 bytes, 200 MiB; the envelope's l carries that length as decimal text.
  ASSERT_EQ(read.envelope.l, std::to_string(200 << 20));
  EXPECT_EQ(read.envelope.plain, std::string(200 << 20, '\0'));
  // Both sides are in kB: 200 << 10 is 204800 kB for the entry and 32 << 10 is 32768 kB of
  // headroom, 237568 kB in all.
  EXPECT_LE(peak - before, (200 << 10) + (32 << 10)) << "kB before " << before << ", peak " << peak;
}

}  // namespace
}  // namespace qv::e2e
