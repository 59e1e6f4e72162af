#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/error.h"

namespace qv::oes {

// Starts `<application directory>/qv-oes -m 1 -c <application directory>/oes.toml` and starts it
// again whenever it has exited (a vendor library can bring it down), at most once every
// `restart_pause`. The daemon is not stopped when the server ends: the next server start replaces
// it. The watch runs on a task of its own.
class DaemonSupervisor {
 public:
  explicit DaemonSupervisor(std::chrono::milliseconds restart_pause = std::chrono::seconds(5))
      : restart_pause_(restart_pause) {}

  // Logs "get application directory error(%v)" or "cannot start cmd error(%v)" on failure.
  common::Status StartOESServer();
  pid_t Pid() const { return pid_.load(); }

 private:
  common::Result<pid_t> spawn();
  void watch(std::stop_token stop);

  const std::chrono::milliseconds restart_pause_;
  std::string program_, config_;  // set by StartOESServer before the watch starts
  std::atomic<pid_t> pid_ = 0;
  std::jthread watcher_;
};

// The OES start-up: kills every running qv-oes of this user (finding none is fine), then starts
// the daemon.
common::Status StartOES(DaemonSupervisor& supervisor);

}  // namespace qv::oes
