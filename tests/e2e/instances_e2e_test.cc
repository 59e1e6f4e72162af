// Several services on one machine, each with its own daemon socket and seal store: their daemons
// are their own, a killed daemon comes back to its own service, and stopping one service ends its
// daemon and leaves the other service and its daemon running.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/files.h"
#include "common/process.h"
#include "dev_service.h"
#include "support/envelopes.h"
#include "support/http_client.h"
#include "support/program.h"
#include "support/zip_builder.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;

class InstancesE2eTest : public ::testing::Test {
 protected:
  InstancesE2eTest()
      : alpha_(DevService::Options::OwnSocket("alpha")),
        beta_(DevService::Options::OwnSocket("beta")) {}

  // Runs qv-sign against `service`; answers its status and keeps what it said.
  int run(DevService& service, std::vector<std::string> arguments) {
    arguments.push_back("--server=" + service.url());
    testing::Program sign(service.File("qv-sign"), arguments, service.folder().path().string(),
                          service.File("cli.txt"));
    const int status = sign.WaitForExit(120);
    said_ = testing::ReadFileOrEmpty(service.File("cli.txt"));
    return status;
  }

  // The pid in the service's pid file, once the daemon is there.
  pid_t daemonOf(DevService& service) {
    for (int i = 0; i < 100; ++i) {
      const std::string text = testing::ReadFileOrEmpty(service.socket() + ".pid");
      const pid_t pid = text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
      if (pid > 0 && common::IsProcessAlive(pid) && fs::exists(service.socket())) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }

  // Its seal list holds its own seal only, and it signs a page with it; the result verifies.
  void expectSignsWithItsOwnSeal(DevService& service, const std::string& seal,
                                 const std::string& other_seal) {
    SCOPED_TRACE(seal);
    ASSERT_EQ(run(service, {"seals", "dev"}), 0) << said_;
    EXPECT_NE(said_.find(seal + "\t"), std::string::npos) << said_;
    EXPECT_EQ(said_.find(other_seal + "\t"), std::string::npos) << said_;
    const std::string document = testing::CopyFixture("one-page.ofd", service.folder().path());
    ASSERT_EQ(run(service, {"sign", document, "--provider", "dev", "--seal", seal, "--page", "1",
                            "--x", "20", "--y", "30", "--in-place"}),
              0)
        << said_ << testing::ReadFileOrEmpty(service.File("server.log"));
    testing::Program verify(service.File("qv-sign"), {"verify", document, "--intact-is-enough"},
                            service.folder().path().string(), service.File("verify.txt"));
    EXPECT_EQ(verify.WaitForExit(60), 0) << testing::ReadFileOrEmpty(service.File("verify.txt"));
  }

  DevService alpha_;
  DevService beta_;
  std::string said_;
};

TEST_F(InstancesE2eTest, EachServiceKeepsItsOwnDaemonAndSeals) {
  const pid_t alpha_daemon = daemonOf(alpha_);
  const pid_t beta_daemon = daemonOf(beta_);
  ASSERT_GT(alpha_daemon, 0);
  ASSERT_GT(beta_daemon, 0);
  EXPECT_NE(alpha_daemon, beta_daemon);
  expectSignsWithItsOwnSeal(alpha_, "alpha", "beta");
  expectSignsWithItsOwnSeal(beta_, "beta", "alpha");

  // Each daemon killed in turn comes back to its own service; the other one is left alone.
  for (auto [killed, other, seal, other_seal] : {std::tuple{&alpha_, &beta_, "alpha", "beta"},
                                                 std::tuple{&beta_, &alpha_, "beta", "alpha"}}) {
    const pid_t victim = daemonOf(*killed);
    const pid_t bystander = daemonOf(*other);
    ASSERT_EQ(::kill(victim, SIGKILL), 0);
    expectSignsWithItsOwnSeal(*killed, seal, other_seal);
    EXPECT_NE(daemonOf(*killed), victim);
    EXPECT_EQ(daemonOf(*other), bystander);
    expectSignsWithItsOwnSeal(*other, other_seal, seal);
  }

  // Stopping one service ends its daemon and removes its socket and pid file; the other goes on.
  const pid_t alpha_last = daemonOf(alpha_);
  const pid_t beta_last = daemonOf(beta_);
  ASSERT_EQ(alpha_.Stop(), 0);
  EXPECT_FALSE(common::IsProcessAlive(alpha_last));
  EXPECT_FALSE(fs::exists(alpha_.socket()));
  EXPECT_FALSE(fs::exists(alpha_.socket() + ".pid"));
  EXPECT_NE(testing::ReadFileOrEmpty(alpha_.File("server.log")).find("qv signature server stopped"),
            std::string::npos);
  EXPECT_EQ(daemonOf(beta_), beta_last);
  expectSignsWithItsOwnSeal(beta_, "beta", "alpha");
}

// A daemon left behind on this service's socket (its server was killed) is ended when the next
// server starts there; a daemon serving another socket is not.
TEST_F(InstancesE2eTest, StartUpEndsOnlyTheDaemonOfItsOwnSocket) {
  const std::string socket = alpha_.File("left.sock");
  const std::string bin = QV_BIN_DIR;
  testing::Program left(bin + "/qv-oes", {"-m", "1", "-s", socket, "-c", alpha_.File("oes.toml")},
                        alpha_.folder().path().string(), alpha_.File("left.txt"));
  for (int i = 0; i < 100 && !fs::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(socket));
  const pid_t beta_daemon = daemonOf(beta_);

  alpha_.folder().Write(
      "second.toml", "[server]\nip = \"127.0.0.1\"\nport = \"" +
                         std::to_string(testing::FreePort()) +
                         "\"\n[log]\nlog_config_file = \"log.xml\"\n[oes]\nsocket = \"" + socket +
                         "\"\n[oes.daemon]\nproviders = [[\"dev\", \"Dev\"]]\n");
  testing::Program second(alpha_.File("qv-signature-server"), {"-c", "second.toml"},
                          alpha_.folder().path().string(), alpha_.File("second.txt"));
  EXPECT_EQ(left.WaitForExit(20), 128 + SIGKILL);  // the former daemon of that socket
  EXPECT_EQ(daemonOf(beta_), beta_daemon);         // another instance's daemon
  EXPECT_GT(daemonOf(alpha_), 0);
  EXPECT_EQ(second.Terminate(10), 0);
}

// SIGTERM while a one-shot child runs a command that would take minutes: the child is ended, the
// request answered (a failure), and the service stops within its bound.
TEST(StoppingE2eTest, EndsTheOneShotChildrenItHasRunning) {
  auto options = DevService::Options::OwnSocket("demo");
  options.stalling_child = true;
  DevService service(options);
  const std::string form =
      "u=" + testing::EncipheredArgument("ffffffffffffffffffffffffffffffff", "9081726354453627") +
      "&sp=" + testing::EncipheredArgument("stall", "9081726354453627");
  std::thread request([&] {
    const auto answer = testing::PostForm(service.port(), "/sealList", form);
    EXPECT_EQ(answer.body, "<qv l=\"\"></qv>");
  });
  pid_t child = 0;
  for (int i = 0; i < 100 && child == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const pid_t pid : common::GetPid("qv-oes").value_or(std::vector<pid_t>{})) {
      const auto arguments = common::CommandLineOf(pid);
      if (std::find(arguments.begin(), arguments.end(), "getseallist") != arguments.end())
        child = pid;
    }
  }
  ASSERT_GT(child, 0) << "the child never started";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(8));
  EXPECT_FALSE(common::IsProcessAlive(child));
  request.join();
}

// SIGTERM while a signing run waits for a child that would take minutes: the child is ended, the
// run ends with its failure, and the service waits for it and exits cleanly (status 0, its last
// log line written) within its bound.
TEST(StoppingE2eTest, WaitsForTheSigningRunsAndExitsCleanly) {
  auto options = DevService::Options::OwnSocket("demo");
  options.stalling_child = true;
  DevService service(options);
  constexpr char kKey[] = "9081726354453627";
  auto post = [&](const std::string& route,
                  const std::vector<std::pair<std::string, std::string>>& arguments) {
    return testing::OpenEnvelope(
               testing::PostForm(service.port(), route, testing::EncipheredForm(arguments, kKey))
                   .body,
               kKey)
        .plain;
  };
  const std::string document = testing::CopyFixture("one-page.ofd", service.folder().path());
  const std::string session = post("/open", {{"f", document}});
  ASSERT_EQ(session.size(), 32u);
  const std::string task = post("/signSeal", {{"u", session},
                                              {"d", "0"},
                                              {"p", "1"},
                                              {"i", "seal-1"},
                                              {"x", "10"},
                                              {"y", "10"},
                                              {"b", "false"},
                                              {"sp", "stall"}});
  ASSERT_EQ(task.size(), 32u);
  pid_t child = 0;
  for (int i = 0; i < 100 && child == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const pid_t pid : common::GetPid("qv-oes").value_or(std::vector<pid_t>{})) {
      const auto arguments = common::CommandLineOf(pid);
      if (std::find(arguments.begin(), arguments.end(), "getseal") != arguments.end()) child = pid;
    }
  }
  ASSERT_GT(child, 0) << "the signing's child never started";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(8));
  EXPECT_FALSE(common::IsProcessAlive(child));
  const std::string log = testing::ReadFileOrEmpty(service.File("server.log"));
  EXPECT_NE(log.find("oes get seal data error("), std::string::npos) << log;
  EXPECT_NE(log.find("qv signature server stopped"), std::string::npos) << log;
}

}  // namespace
}  // namespace qv::e2e
