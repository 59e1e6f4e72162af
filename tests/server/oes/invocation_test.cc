/*
 * Tests how a qv-oes command is run: temp-file naming, a child process per command, and
 * DaemonClient, which sends a parameter file name over IPC and then waits for a result file. Data
 * moves through files in a private temp folder, with parameters going in and a result coming out.
 * The cases check that the result file is removed after success or failure. Child tests put small
 * shell scripts in place of the application directory's qv-oes, and daemon tests use ipc::Server
 * as the daemon end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include "common/application_dir.h"
#include "common/files.h"
#include "ipc/server.h"
#include "protocol/records.h"
#include "server/oes/daemon_client.h"
#include "server/oes/sub_process_operations.h"
#include "server/oes/temp_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qv::oes {
namespace {

using namespace std::chrono_literals;

TEST(TempFiles, PathsAndSuffixes) {
  const std::string path = makeTempFilePath("result").value();
  EXPECT_TRUE(path.ends_with(".result"));
  const std::string folder = std::filesystem::path(path).parent_path().string();
  EXPECT_TRUE(folder.ends_with("/qv_signature_server"));
  struct stat status {};
  ::stat(folder.c_str(), &status);
  // Mode 0700 means only the owning user can list or open the parameter and result files in this
  // folder.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_FALSE(common::IsFileExists(path));  // named, not made

  const struct {
    std::string path, replaced;
  } kCases[] = {
      {"/home/a.b/qv_signature_server/0123.result", "/home/a.b/qv_signature_server/0123.parameter"},
      {"/tmp/name", "/tmp/name.parameter"},
      {"/tmp/x.tar.gz", "/tmp/x.parameter"},
  };
  // Only the last path component loses its suffix from its first dot, so "x.tar.gz" becomes
  // "x.parameter" while the dot in "a.b" stays. A name without a dot gets the suffix appended.
  for (const auto& c : kCases) EXPECT_EQ(replaceFileSuffix(c.path, "parameter"), c.replaced);
}

// The child is the application directory's qv-oes: here small stand-ins that misbehave.
class SubProcessTest : public ::testing::Test {
 protected:
  void standIn(const std::string& script) {
    const std::string program = dir_.Write("qv-oes", "#!/bin/sh\n" + script + "\n");
    ::chmod(program.c_str(), 0755);
    // The program is looked up beside the invocation path, so pointing that path into dir_ makes
    // its qv-oes the one run; oes.toml resolves there as well.
    common::SetInvocationPath(dir_.File("qv-signature-server"));
  }
  // Cleared so later tests do not look for a program in a folder that is deleted with dir_.
  ~SubProcessTest() override { common::SetInvocationPath(""); }

  testing::LogCapture log_;
  testing::TempDir dir_;
};

TEST_F(SubProcessTest, ChildOutcomes) {
  // The 500ms run limit is what kills the "hangs" case, and the error text names that limit.
  SubProcessOperations operations(500ms);
  const struct {
    std::string name, script, error;
    std::string logged;
  } kCases[] = {
      {"exit 2", "exit 2", "exit status 2", "command wait error(exit status 2)"},
      {"no result file", "exit 0", "", "read result file data error(open "},
      {"hangs", "sleep 10", "killed after running longer than 500ms",
       "command wait error(killed after running longer than 500ms)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standIn(c.script);
    const std::string result = makeTempFilePath("result").value();
    auto content = operations.startOESSubProcess("getseal", "{\"quote\":\"a b\\\"c\"}", result);
    ASSERT_FALSE(content.has_value());
    // For the missing result file only the log line is pinned, and it begins with the failed open.
    if (!c.error.empty()) {
      EXPECT_EQ(content.error().text, c.error);
    }
    EXPECT_TRUE(log_.Contains(c.logged)) << c.logged;
    EXPECT_FALSE(common::IsFileExists(result));
  }
}

TEST_F(SubProcessTest, TheParametersAreOneArgumentAndAnEmptyResultIsSuccess) {
  // Writes its eight arguments, one a line, to the result file named inside the JSON.
  standIn(
      "for a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/arguments\"; : > \"$(echo "
      "\"$8\" | sed 's/.*\"result_file\":\"\\([^\"]*\\)\".*/\\1/')\"");
  // The script writes each argument on its own line, then creates the empty result file named by
  // result_file inside the eighth argument, the JSON.
  SubProcessOperations operations;
  protocol::GetSealParameter parameter;
  parameter.seal_id = "a seal \"quoted\"";
  auto seal = operations.Seal("test", parameter.seal_id);
  ASSERT_TRUE(seal.has_value()) << seal.error().text;
  // An empty result file from a child counts as success with an empty string, unlike the daemon
  // path below, where it counts as "no result".
  EXPECT_EQ(*seal, "");
  const std::string arguments = common::ReadAll(dir_.File("arguments")).value();
  // rfind at position 0 is a starts-with check: -m 0 -c oes.toml -cmd getseal -p, then the JSON as
  // a single argument despite its spaces and quotes.
  EXPECT_EQ(arguments.rfind("-m\n0\n-c\n" + dir_.File("oes.toml") +
                                "\n-cmd\ngetseal\n-p\n{\"provider\":\"test\",",
                            0),
            0u)
      << arguments;
  EXPECT_NE(arguments.find("\"is_unload_dll\":true,\"seal_id\":\"a seal \\\"quoted\\\"\"}"),
            std::string::npos);
}

TEST(DaemonClient, WaitsForTheResultWithoutSpinning) {
  testing::LogCapture log;
  testing::TempDir dir;
  const DaemonLimits limits{100ms, 300ms, 50ms};
  DaemonClient daemon(limits, "qv-test-no-daemon");
  // StartIPCClient was never called, so sending fails at once instead of blocking.
  EXPECT_EQ(daemon.SendMessage("x").error().text, "ipc client not open");

  const std::string late = dir.File("late.result");
  std::jthread writer([&] {
    std::this_thread::sleep_for(50ms);
    common::WriteFile(late, "");  // empty at first ...
    std::this_thread::sleep_for(20ms);
    common::WriteFile(late, "content");  // ... then filled
  });
  // The file is empty at 50ms and filled at 70ms. waitResult keeps waiting past the empty file,
  // returns the content and deletes the file.
  EXPECT_EQ(daemon.waitResult(late, "x", {}).value(), "content");
  EXPECT_FALSE(common::IsFileExists(late));

  // A file that never appears ends at the timeout with "no result" and a warning. An empty file
  // that stays empty gives the same error and is removed.
  EXPECT_EQ(daemon.waitResult(dir.File("never.result"), "x", {}).error().text, "no result");
  EXPECT_TRUE(log.Contains("[warning] wait result timeout"));
  common::WriteFile(dir.File("empty.result"), "");
  EXPECT_EQ(daemon.waitResult(dir.File("empty.result"), "x", {}).error().text, "no result");
  EXPECT_FALSE(common::IsFileExists(dir.File("empty.result")));
}

// A daemon that reads a command and dies before answering took the message with it: the client
// sends it again to the daemon that takes its place, and the result comes from that one.
TEST(DaemonClient, SendsAgainWhatADaemonTookDownWithIt) {
  testing::TempDir dir;
  const std::string socket = dir.File("daemon.sock");
  const std::string result = dir.File("command.result");
  // A daemon's endpoint hands over its notifications one by one: its owner reads on a task.
  auto firstData = [](ipc::Server& server) {
    for (;;) {
      auto message = server.Read();
      // Messages with empty data are skipped. A failed read ends the loop with an empty string,
      // which is also how resetting the server stops it.
      if (!message || !message->data.empty()) return message ? message->data : std::string();
    }
  };
  auto first = ipc::Server::StartServer(socket).value();
  // Read blocks, so each daemon end is read on its own task while the test goes on.
  auto first_read = std::async(std::launch::async, firstData, std::ref(*first));
  DaemonClient daemon(DaemonLimits{10s, 30s, 50ms}, socket);
  ASSERT_TRUE(daemon.StartIPCClient().has_value());
  ASSERT_TRUE(daemon.SendMessage("command.parameter").has_value());
  // Recorded after sending and passed to waitResult, so the client can tell when that connection
  // has been replaced and the message must be sent again.
  const auto sent_over = daemon.CurrentConnection();
  EXPECT_EQ(first_read.get(), "command.parameter");

  common::Result<std::string> answer = common::Fail("not yet");
  std::jthread waiter([&] { answer = daemon.waitResult(result, "command.parameter", sent_over); });
  // Destroying the server closes the socket, and no result file is ever written.
  first.reset();  // gone without an answer
  auto second = ipc::Server::StartServer(socket).value();
  auto second_read = std::async(std::launch::async, firstData, std::ref(*second));
  // A bounded wait makes a client that never resends fail the test instead of hanging it.
  // Resetting second unblocks its Read so the task can finish.
  if (second_read.wait_for(20s) != std::future_status::ready) {
    second.reset();  // ends the read
    FAIL() << "the command was not sent to the new daemon";
  }
  EXPECT_EQ(second_read.get(), "command.parameter");
  // The result is written only after the second daemon holds the message, so the answer must come
  // through the resent command.
  common::WriteFile(result, "the digest");
  waiter.join();
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(*answer, "the digest");
}

}  // namespace
}  // namespace qv::oes
