/*
 * Tests RunInLinux, GetPid and KillProcess from common/process.h with real child processes. Child
 * starts a program through posix_spawn with the current environment, and its destructor kills and
 * reaps the process so no test leaves one behind. GetPid is checked against copies of /bin/sleep
 * whose names differ from the target only by a suffix, a folder or an argument.
 */
#include "common/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

// The process environment, handed to every spawned child unchanged.
extern char** environ;

namespace qv::common {
namespace {

// Starts `program` with `arguments` and reaps it when destroyed (killing it if still there).
class Child {
 public:
  // The program path is also inserted as argv[0]; argv points into the by-value arguments, which
  // outlive the posix_spawn call.
  Child(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  }
  // Sends SIGKILL even to a child that has already ended, then blocks in waitpid so no zombie
  // remains.
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // True once the process has ended (reaped here).
  bool Ended() {
    // Polls waitpid without blocking up to 200 times 10 ms apart, about two seconds, and returns
    // false if the child is still running then.
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return true;
      ::usleep(10'000);
    }
    return false;
  }

 private:
  pid_t pid_ = 0;
};

TEST(RunInLinux, ReturnsTrimmedOutputOrTheFailure) {
  // echo's own spacing and trailing newline are removed from the result.
  EXPECT_EQ(RunInLinux("echo '  hello  '").value(), "hello");
  auto failed = RunInLinux("exit 3");
  ASSERT_FALSE(failed.has_value());
  // A non-zero exit yields the status text rather than any output.
  EXPECT_EQ(failed.error().text, "exit status 3");
}

// GetPid matches the program name exactly: not a longer name, not an argument, not a folder.
TEST(GetPid, MatchesTheExactProgramNameOnly) {
  testing::TempDir dir;
  const std::string target = dir.File("qvfaketarget");
  const std::string longer = dir.File("qvfaketarget-other");
  std::filesystem::create_directories(dir.File("qvfaketarget.d"));
  const std::string inside = dir.File("qvfaketarget.d/sleep");
  for (const auto& copy : {target, longer, inside}) std::filesystem::copy_file("/bin/sleep", copy);

  // Each copy sleeps 30 s, long enough to still be running during the lookup and the kill.
  Child wanted(target, {"30"});
  Child other(longer, {"30"});
  Child in_folder(inside, {"30"});
  // Runs sleep with qvfaketarget only as an argument, which must not match.
  Child by_argument("/bin/sleep", {"30", "qvfaketarget"});

  auto pids = GetPid("qvfaketarget");
  ASSERT_TRUE(pids.has_value()) << pids.error().text;
  EXPECT_EQ(*pids, std::vector<pid_t>{wanted.pid()});

  // Only the exact-named process is signalled: wanted ends while the longer-named copy keeps
  // running through the two-second wait.
  ASSERT_TRUE(KillProcess("qvfaketarget").has_value());
  EXPECT_TRUE(wanted.Ended());
  EXPECT_FALSE(other.Ended());
}

TEST(KillProcess, FailsWhenNothingMatches) {
  auto killed = KillProcess("qv-no-such-program");
  ASSERT_FALSE(killed.has_value());
  EXPECT_EQ(killed.error().text, "no process named qv-no-such-program");
}

}  // namespace
}  // namespace qv::common
