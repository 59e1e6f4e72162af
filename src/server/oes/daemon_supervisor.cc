#include "server/oes/daemon_supervisor.h"

#include <spdlog/spdlog.h>
#include <sys/wait.h>

#include "common/application_dir.h"
#include "common/process.h"

namespace qv::oes {

common::Result<pid_t> DaemonSupervisor::spawn() {
  auto pid = common::SpawnProcess(program_, {"-m", "1", "-c", config_});
  if (!pid) spdlog::error("cannot start cmd error({})", pid.error().text);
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
  watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
  return {};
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
                  ended < 0                ? std::string("not running")
                  : WIFEXITED(status)      ? "status " + std::to_string(WEXITSTATUS(status))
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
  (void)common::KillProcess("qv-oes");  // none running, or one that cannot be killed: start anyway
  return supervisor.StartOESServer();
}

}  // namespace qv::oes
