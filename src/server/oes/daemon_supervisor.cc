#include "server/oes/daemon_supervisor.h"

#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "common/application_dir.h"
#include "common/files.h"
#include "common/process.h"
#include "common/thread_guard.h"
#include "protocol/service.h"

namespace qv::oes {

namespace {

// The value of flag `name` in a Go-style command line ("-s x", "--s x", "-s=x"); null when absent.
std::optional<std::string> flagValue(const std::vector<std::string>& arguments,
                                     const std::string& name) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    for (const std::string dashes : {"-", "--"}) {
      const std::string flag = dashes + name;
      if (arguments[i] == flag && i + 1 < arguments.size()) return arguments[i + 1];
      if (arguments[i].starts_with(flag + "=")) return arguments[i].substr(flag.size() + 1);
    }
  }
  return std::nullopt;
}

// Waits until the child `pid` has ended, sending SIGKILL once `grace` has passed.
void endChild(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

bool ServesSocket(const std::vector<std::string>& command_line, const std::string& socket) {
  if (command_line.empty()) return false;  // gone meanwhile, or not ours to read
  const auto mode = flagValue(command_line, "m");
  if (mode && *mode != "1") return false;  // a one-shot child, not a daemon
  const auto served = flagValue(command_line, "s");
  return served ? *served == socket : socket == protocol::kDefaultDaemonSocket;
}

common::Result<pid_t> DaemonSupervisor::spawn() {
  auto pid = common::SpawnProcess(program_, {"-m", "1", "-s", socket_, "-c", config_});
  if (!pid) {
    spdlog::error("cannot start cmd error({})", pid.error().text);
    return pid;
  }
  if (auto written = common::WriteFileAtomically(PidFile(), std::to_string(*pid) + "\n", 0600);
      !written) {
    spdlog::warn("cannot write the daemon's pid file error({})", written.error().text);
  }
  return pid;
}

common::Status DaemonSupervisor::StartOESServer() {
  auto directory = common::ApplicationDirectory();
  if (!directory) {
    spdlog::error("get application directory error({})", directory.error().text);
    return std::unexpected(directory.error());
  }
  program_ = *directory + "/qv-oes";
  config_ = *directory + "/oes.toml";
  auto pid = spawn();
  if (!pid) return std::unexpected(pid.error());
  pid_ = *pid;
  // The watch goes on after a raised failure: without it, a daemon that exits stays down.
  watcher_ = std::jthread([this](std::stop_token stop) {
    while (!common::RunGuarded("oes daemon watch", [&] { watch(stop); }) &&
           !stop.stop_requested()) {
      std::this_thread::sleep_for(restart_pause_);
    }
  });
  return {};
}

void DaemonSupervisor::Stop(std::chrono::milliseconds grace) {
  if (std::exchange(stopped_, true)) return;
  watcher_ = {};  // requests the stop and joins: no restart from here on
  if (const pid_t pid = pid_.exchange(0); pid > 0) {
    endChild(pid, grace);
    spdlog::info("oes daemon {} ended", pid);
  }
  if (program_.empty()) return;  // never started: the socket and the pid file are not ours
  ::unlink(socket_.c_str());
  ::unlink(PidFile().c_str());
}

void DaemonSupervisor::watch(std::stop_token stop) {
  auto started = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_.load(), &status, WNOHANG);
    if (ended == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // Ended, or not there at all (a start that failed): either way there is no daemon.
    spdlog::error("oes daemon {} is gone ({}), starting it again", pid_.load(),
                  ended < 0           ? std::string("not running")
                  : WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status)));
    while (!stop.stop_requested() && std::chrono::steady_clock::now() - started < restart_pause_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (stop.stop_requested()) return;
    started = std::chrono::steady_clock::now();
    if (auto pid = spawn()) pid_ = *pid;  // a failed start is tried again after the pause
  }
}

common::Status StartOES(DaemonSupervisor& supervisor) {
  // None running, or one that cannot be killed: start anyway.
  if (auto daemons = common::GetPid("qv-oes")) {
    for (const pid_t pid : *daemons) {
      if (!ServesSocket(common::CommandLineOf(pid), supervisor.socket())) continue;
      spdlog::info("ending the former oes daemon {} of {}", pid, supervisor.socket());
      ::kill(pid, SIGKILL);
    }
  }
  return supervisor.StartOESServer();
}

}  // namespace qv::oes
