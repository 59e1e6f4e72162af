// The real server with the real qv-oes: /sealList through the daemon and through a child process.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/files.h"
#include "common/process.h"
#include "protocol/records.h"
#include "support/envelopes.h"
#include "support/http_client.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;
// The key passed both to EncipheredArgument for the form and to OpenEnvelope for the answer.
constexpr char kKey[] = "9081726354453627";
const std::string kBin = QV_BIN_DIR;

// The files of qv_signature_server made since `since`.
std::vector<std::string> temporaryFilesSince(fs::file_time_type since) {
  // Collects the files under $HOME/qv_signature_server (or /root when HOME is unset) whose
  // modification time is at or after `since`.
  std::vector<std::string> files;
  const std::string folder =
      std::string(std::getenv("HOME") ? std::getenv("HOME") : "/root") + "/qv_signature_server";
  std::error_code error;
  // The error_code overload makes a missing folder yield an empty list instead of throwing.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.last_write_time() >= since) files.push_back(entry.path().string());
  }
  return files;
}

class SealListE2eTest : public ::testing::Test {
 protected:
  // Each test gets a free port and its own temp folder, which serves as the application folder:
  // the programs are symlinked into it beside the configuration files.
  SealListE2eTest() : port_(testing::FreePort()) {
    // An application folder of its own: the programs (linked), config.toml, oes.toml.
    fs::create_symlink(kBin + "/qv-signature-server", dir_.File("qv-signature-server"));
    fs::create_symlink(kBin + "/qv-oes", dir_.File("qv-oes"));
    dir_.Write("log.xml", "<logging level=\"debug\"><rotating-file path=\"" +
                              dir_.File("server.log") + "\"/></logging>");
    dir_.Write("oes-log.xml", "<logging level=\"debug\"><rotating-file path=\"" +
                                  dir_.File("oes.log") + "\"/></logging>");
    const std::string library = kBin + "/libqv_test_provider.so";
    // Both providers load the same test library and differ only in key and display name: "testd"
    // and "tests".
    dir_.Write("oes.toml", "[log]\nlog_config_file = \"" + dir_.File("oes-log.xml") +
                               "\"\n[oes]\nproviders = [\n"
                               "  [\"testd\", \"Daemon\", \"" +
                               library + "\"],\n  [\"tests\", \"Child\", \"" + library +
                               "\"],\n]\n");
    // "testd" is served through the daemon and "tests" through a child process, so one test covers
    // both routes of /sealList.
    dir_.Write("config.toml", "[server]\nip = \"127.0.0.1\"\nport = \"" + std::to_string(port_) +
                                  "\"\n[log]\nlog_config_file = \"log.xml\"\n"
                                  "[oes.daemon]\nproviders = [[\"testd\", \"Daemon\", \"false\"]]\n"
                                  "[oes.subprocess]\nproviders = [[\"tests\", \"Child\"]]\n");
    server_ = std::make_unique<testing::Program>(dir_.File("qv-signature-server"),
                                                 std::vector<std::string>{}, dir_.path().string(),
                                                 dir_.File("output.txt"));
    // Waits up to 20 for the server's port. On failure the server's output is shown.
    EXPECT_TRUE(server_->WaitForPort(port_, 20))
        << testing::ReadFileOrEmpty(dir_.File("output.txt"));
  }
  // The server starts a qv-oes daemon, so any that is left running is killed here. The result is
  // ignored, because there may be none.
  ~SealListE2eTest() override { (void)common::KillProcess("qv-oes"); }

  testing::Envelope sealList(const std::string& provider) {
    // The "u" argument is a fixed string of 32 'f' characters.
    std::string form = "u=" + testing::EncipheredArgument("ffffffffffffffffffffffffffffffff", kKey);
    // "sp" is only added for a non-empty provider, so "" tests a request with no provider at all.
    if (!provider.empty()) form += "&sp=" + testing::EncipheredArgument(provider, kKey);
    return testing::OpenEnvelope(testing::PostForm(port_, "/sealList", form).body, kKey);
  }

  std::string log() const { return testing::ReadFileOrEmpty(dir_.File("server.log")); }

  testing::TempDir dir_;
  uint16_t port_;
  std::unique_ptr<testing::Program> server_;
};

TEST_F(SealListE2eTest, ThroughTheDaemonAndThroughAChild) {
  const auto since = fs::file_time_type::clock::now();
  // "TESTD" answers like "testd", so the provider lookup ignores case.
  for (const std::string provider : {"testd", "tests", "TESTD"}) {
    SCOPED_TRACE(provider);
    const auto envelope = sealList(provider);
    const auto seals = protocol::DecodeSealList(envelope.plain);
    ASSERT_TRUE(seals.has_value()) << envelope.plain;
    ASSERT_EQ(seals->size(), 1u);
    EXPECT_EQ((*seals)[0].id, "seal-1");
    // The envelope's l attribute carries the byte length of the plain answer.
    EXPECT_EQ(envelope.l, std::to_string(envelope.plain.size()));
  }
  // Neither route leaves new files in the server's temporary folder.
  EXPECT_TRUE(temporaryFilesSince(since).empty());
  for (const std::string provider : {"", "nobody"}) {
    // Both a missing provider and an unknown one get the bare envelope.
    EXPECT_TRUE(sealList(provider).bare);
  }
  EXPECT_NE(log().find("get seal list error(not supported oes provider)"), std::string::npos);
}

TEST_F(SealListE2eTest, AKilledDaemonIsStartedAgain) {
  ASSERT_FALSE(sealList("testd").plain.empty());
  // The pid is taken before the kill, so a restart shows up as a qv-oes with a different pid.
  const pid_t killed = common::GetPid("qv-oes").value().front();
  ASSERT_TRUE(common::KillProcess("qv-oes").has_value());
  // A request sent while the daemon dies can be lost with it; the next one after the restart is
  // answered. The server starts a new daemon within its 5 s pause.
  bool restarted = false;
  // Polls every 50 ms, 200 times, for up to 10 s in all.
  for (int i = 0; i < 200 && !restarted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto pids = common::GetPid("qv-oes");
    restarted = pids && pids->front() != killed;
  }
  ASSERT_TRUE(restarted);
  EXPECT_NE(log().find("starting it again"), std::string::npos);
  const auto envelope = sealList("testd");
  EXPECT_EQ(protocol::DecodeSealList(envelope.plain).value().size(), 1u);
}

}  // namespace
}  // namespace qv::e2e
