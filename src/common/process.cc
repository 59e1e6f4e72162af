/*
 * Starts child processes with posix_spawn and finds the current user's processes through /proc.
 * Every child gets an empty signal mask and a default SIGPIPE from SpawnActions. RunInLinux reads
 * the child's standard output from a close-on-exec pipe until end-of-file, while SpawnProcess
 * points all three standard streams at /dev/null and leaves reaping to WaitProcess, which either
 * blocks or polls until a deadline and then kills. GetPid scans /proc entries owned by the
 * caller's real user id and matches executable base names; KillProcess sends SIGKILL to each
 * match.
 */
#include "common/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/unique_fd.h"

extern char** environ;

namespace qv::common {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  // A child starts with no signal blocked and SIGPIPE at its default, whatever the parent set for
  // itself (the server blocks SIGTERM for its signal task and ignores SIGPIPE).
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawn ignores the mask and default set given above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnActions() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// Example: a child that called exit(3) gives "exit status 3", one killed by SIGKILL gives "signal:
// 9"; any other status is shown raw.
std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// The base name of the program a process runs, from its executable link.
std::string programOf(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[4096];
  // readlink adds no terminator, so the returned length alone bounds the path; a failure (process
  // gone or not permitted) yields an empty name.
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return {};
  std::string_view path(target, static_cast<size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel appends " (deleted)" once the executable has been replaced or removed, so
  // "/opt/app/server (deleted)" still gives "server".
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  return std::string(BaseName(path));
}

}  // namespace

// cmdline ends each argument with a NUL, so the final NUL leaves `rest` empty and adds no empty
// element; a last argument without a NUL is taken whole by the npos branch.
std::vector<std::string> CommandLineOf(pid_t pid) {
  auto content = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  if (!content) return arguments;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

// Signal 0 only checks that the process exists; EPERM means it exists under another user.
// Non-positive ids are refused because kill would then address process groups.
bool IsProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

Result<std::string> RunInLinux(const std::string& command_line) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  SpawnActions spawn;
  posix_spawn_file_actions_adddup2(&spawn.actions, write_end.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const char* argv[] = {"/bin/sh", "-c", command_line.c_str(), nullptr};
  pid_t pid = 0;
  const int code = ::posix_spawn(&pid, "/bin/sh", &spawn.actions, &spawn.attributes,
                                 const_cast<char* const*>(argv), environ);
  if (code != 0) return Fail("fork/exec /bin/sh: " + ErrnoText(code));
  // The parent's copy of the write end must close before reading, or read would never see
  // end-of-file and the loop would block after the child exits.
  write_end.Reset();

  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(read_end.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail("wait: " + ErrnoText(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail(exitText(status));
  return std::string(TrimSpace(output));
}

Result<pid_t> SpawnProcess(const std::string& program, const std::vector<std::string>& arguments) {
  SpawnActions spawn;
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&spawn.actions, stream, "/dev/null",
                                     stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // argv[0] is the program path itself; the char pointers point into `words`, which outlives the
  // spawn call.
  std::vector<std::string> words = arguments;
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (const int code = ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes,
                                     argv.data(), environ);
      code != 0) {
    return Fail("fork/exec " + program + ": " + ErrnoText(code));
  }
  // The caller must reap this child, for example with WaitProcess, or it stays a zombie after
  // exiting.
  return pid;
}

Status WaitProcess(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int status = 0;
    // A zero limit blocks in waitpid with no deadline; otherwise WNOHANG polls while the sleeps
    // double from 200 µs (400, 800 … 12800) to a cap of 20000 µs.
    const pid_t ended = ::waitpid(pid, &status, limit.count() > 0 ? WNOHANG : 0);
    if (ended == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return Fail(exitText(status));
    }
    if (ended < 0 && errno != EINTR) return Fail("wait: " + ErrnoText(errno));
    // At the deadline the child is killed and then reaped with a blocking wait so it leaves no
    // zombie.
    if (ended == 0 && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      // Example: a limit of 5000 ms reads "5s", 2500 ms reads "2500ms".
      const auto count = limit.count();
      return Fail("killed after running longer than " + (count % 1000 == 0
                                                             ? std::to_string(count / 1000) + "s"
                                                             : std::to_string(count) + "ms"));
    }
    // Short waits first: most children end within milliseconds.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

Result<std::vector<pid_t>> GetPid(std::string_view program) {
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return Fail("open /proc: " + ErrnoText(errno));
  const pid_t self = ::getpid();
  const uid_t user = ::getuid();
  std::vector<pid_t> found;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Non-numeric entries such as "self" fail the end check; the calling process is never listed.
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    struct stat status {};
    const std::string dir = std::string("/proc/") + entry->d_name;
    if (::stat(dir.c_str(), &status) != 0 || status.st_uid != user) continue;
    if (programOf(static_cast<pid_t>(pid)) == program) found.push_back(static_cast<pid_t>(pid));
  }
  if (found.empty()) return Fail("no process named " + std::string(program));
  return found;
}

Status KillProcess(std::string_view program) {
  auto pids = GetPid(program);
  if (!pids) return std::unexpected(pids.error());
  for (pid_t pid : *pids) {
    // Processes killed before a failing kill stay killed; the remaining ones are not tried.
    if (::kill(pid, SIGKILL) != 0)
      return Fail("kill " + std::to_string(pid) + ": " + ErrnoText(errno));
  }
  return {};
}

}  // namespace qv::common
