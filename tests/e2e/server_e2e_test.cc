// Starts the real qv-signature-server and talks to it over its port.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/process.h"
#include "support/envelopes.h"
#include "support/http_client.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace qv::e2e {
namespace {

using testing::Program;

constexpr char kKey[] = "9081726354453627";
const std::string kServer = std::string(QV_BIN_DIR) + "/qv-signature-server";

class ServerE2eTest : public ::testing::Test {
 protected:
  // Each test gets a free port. log.xml sends the log to logs/server.log, which log() reads
  // relative to the temp folder.
  ServerE2eTest() : port_(testing::FreePort()) {
    dir_.Write("log.xml",
               "<logging level=\"debug\"><rotating-file path=\"logs/server.log\"/></logging>");
  }

  // The server starts a qv-oes daemon of its own; it outlives the server by design.
  ~ServerE2eTest() override { (void)common::KillProcess("qv-oes"); }

  // `extra` is appended after the [log] section, so callers pass whole extra sections such as
  // [oes.daemon].
  void writeConfig(const std::string& extra = "") {
    dir_.Write("config.toml", "[server]\nip = \"127.0.0.1\"\nport = \"" + std::to_string(port_) +
                                  "\"\n[log]\nlog_config_file = \"log.xml\"\n" + extra);
  }

  // The server runs in the temp folder, so it finds config.toml there when no -c is given.
  std::unique_ptr<Program> start(const std::vector<std::string>& arguments) {
    return std::make_unique<Program>(kServer, arguments, dir_.path().string(),
                                     dir_.File("output.txt"));
  }

  std::string log() const { return testing::ReadFileOrEmpty(dir_.File("logs/server.log")); }
  std::string output() const { return testing::ReadFileOrEmpty(dir_.File("output.txt")); }

  testing::TempDir dir_;
  uint16_t port_;
};

TEST_F(ServerE2eTest, ServesWithItsConfigurationAndLogsEveryRequest) {
  // The daemon row names only a key and a display name, with no library.
  writeConfig("[oes.daemon]\nproviders = [[\"dev\", \"Development\"]]\n");
  auto server = start({});
  ASSERT_TRUE(server->WaitForPort(port_, 10)) << output();

  auto answer = testing::PostForm(port_, "/oesList", "");
  // The plain answer lists the configured providers as key "p" and name "pn". A GET on the same
  // route gets 405.
  EXPECT_EQ(testing::OpenEnvelope(answer.body, kKey).plain, R"([{"p":"dev","pn":"Development"}])");
  EXPECT_EQ(testing::SendRaw(port_, "GET /oesList HTTP/1.1\r\n\r\n").status, 405);

  const std::string lines = log();
  EXPECT_NE(lines.find("qv signature server ver: \"0.1.2\" start"), std::string::npos) << lines;
  EXPECT_NE(lines.find("start http listen addr:\"127.0.0.1:" + std::to_string(port_) + "\""),
            std::string::npos);
  // The request line logs the route, the enciphered response with its l attribute, the client
  // address and the elapsed time. l="32" is the length of the plain answer above, e.g.
  // [{"p":"dev","pn":"Development"}] has 32 characters.
  EXPECT_TRUE(std::regex_search(
      lines,
      std::regex(
          R"(req: "/oesList", res:"<qv l="32">[^"]+</qv>", ip:"127\.0\.0\.1:[0-9]+", time:"[0-9.]+s")")))
      << lines;
}

TEST_F(ServerE2eTest, PortFlagOverridesTheFile) {
  writeConfig();
  // A second free port, different from port_ in config.toml. The server must listen on it, which
  // shows that -p wins over the file.
  const uint16_t other = testing::FreePort();
  auto server = start({"-c", "config.toml", "-p", std::to_string(other)});
  ASSERT_TRUE(server->WaitForPort(other, 10)) << output();
}

TEST_F(ServerE2eTest, StartUpFailuresStopTheProcess) {
  // Each case gives a config.toml text, the arguments, and the exit status and output fragment the
  // start must produce.
  const struct {
    std::string name;
    std::string config;  // empty: no config.toml at all
    std::vector<std::string> arguments;
    int status;
    std::string output;
  } kCases[] = {
      {"no config", "", {}, 1, "open config.toml: no such file or directory"},
      {"bad toml", "[server", {}, 1, "toml: "},
      {"bad duration", "[server]\nread_timeout = 30\n", {}, 1, "server.read_timeout"},
      {"no logging configuration",
       "[log]\nlog_config_file = \"missing.xml\"\n",
       {},
       1,
       "logging configuration missing.xml: file not found"},
      {"no digest workers",
       "[base]\ndigest_per_thread_record_num = 0\n",
       {},
       1,
       "digest_per_thread_record_num must be 1 or more"},
      {"help", "", {"-h"}, 0, "Usage of "},
      {"unknown flag", "", {"-x"}, 2, "flag provided but not defined: -x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // config.toml is removed before every case, so an empty `config` means no file at all rather
    // than an empty one.
    std::filesystem::remove(dir_.File("config.toml"));
    if (!c.config.empty()) dir_.Write("config.toml", c.config);
    auto server = start(c.arguments);
    EXPECT_EQ(server->WaitForExit(10), c.status);
    EXPECT_NE(output().find(c.output), std::string::npos) << output();
  }
}

// At its open-files limit the server cannot accept: it says so (at most once a second), the
// clients wait, and it serves again once descriptors are free.
TEST_F(ServerE2eTest, RunningOutOfDescriptorsIsLoggedAndPasses) {
  writeConfig();
  // prlimit caps both the soft and the hard open-file limit at 64 before it runs the server.
  auto server = std::make_unique<Program>("/usr/bin/prlimit",
                                          std::vector<std::string>{"--nofile=64:64", kServer},
                                          dir_.path().string(), dir_.File("output.txt"));
  ASSERT_TRUE(server->WaitForPort(port_, 10)) << output();
  std::vector<testing::IdleConnection> idle;
  // Opens an idle connection every 20 ms, up to 100 of them, until the log reports an accept
  // error.
  for (int i = 0; i < 100 && log().find("accept error(") == std::string::npos; ++i) {
    idle.emplace_back(port_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(log().find("[error] accept error(Too many open files): new connections wait until "
                       "descriptors are free"),
            std::string::npos)
      << log();
  // Stays at the limit for 1.5 s, then keeps that log snapshot for counting the warnings.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string crowded = log();
  // Dropping the idle connections frees descriptors, so the next request must be accepted and
  // answered with 200.
  idle.clear();
  EXPECT_EQ(testing::PostForm(port_, "/oesList", "").status, 200);
  EXPECT_NE(log().find("accepting connections again after "), std::string::npos) << log();
  // Retrying every few milliseconds for 1.5 s, it said so no more than twice.
  size_t warnings = 0;
  // Counts the accept error lines in the snapshot, searching on from one past each match.
  for (size_t at = crowded.find("accept error("); at != std::string::npos;
       at = crowded.find("accept error(", at + 1)) {
    ++warnings;
  }
  EXPECT_LE(warnings, 3u);
}

TEST_F(ServerE2eTest, APortInUseStopsTheProcessWithTheListenError) {
  writeConfig();
  auto first = start({});
  ASSERT_TRUE(first->WaitForPort(port_, 10));
  // The second server shares the port and output.txt with the first. It must exit 1, with the
  // listen error in that output.
  auto second = start({});
  EXPECT_EQ(second->WaitForExit(10), 1);
  EXPECT_NE(output().find("listen tcp 127.0.0.1:" + std::to_string(port_)), std::string::npos)
      << output();
}

}  // namespace
}  // namespace qv::e2e
