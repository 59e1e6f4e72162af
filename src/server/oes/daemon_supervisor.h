#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"

namespace qv::oes {

// This server's qv-oes daemon: `<application directory>/qv-oes -m 1 -s <socket> -c
// <application directory>/oes.toml`, started again whenever it has exited (a vendor library can
// bring it down), at most once every `restart_pause`. Its pid goes to "<socket>.pid" at every
// start. Several servers on one machine each have a socket and a daemon of their own. The watch
// runs on a task of its own; Start and Stop are called from the main task.
class DaemonSupervisor {
 public:
  explicit DaemonSupervisor(std::string socket,
                            std::chrono::milliseconds restart_pause = std::chrono::seconds(5))
      : socket_(std::move(socket)), restart_pause_(restart_pause) {}
  ~DaemonSupervisor() { Stop(); }

  // Logs "get application directory error(%v)" or "cannot start cmd error(%v)" on failure.
  common::Status StartOESServer();

  // Ends the watch, then the daemon (SIGTERM, SIGKILL after `grace`) and waits for it; removes
  // the socket and the pid file. Does nothing the second time.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  pid_t Pid() const { return pid_.load(); }
  const std::string& socket() const { return socket_; }
  std::string PidFile() const { return socket_ + ".pid"; }

 private:
  common::Result<pid_t> spawn();
  void watch(std::stop_token stop);

  const std::string socket_;
  const std::chrono::milliseconds restart_pause_;
  std::string program_, config_;  // set by StartOESServer before the watch starts
  std::atomic<pid_t> pid_ = 0;
  std::jthread watcher_;
  bool stopped_ = false;  // main task only
};

// Whether a qv-oes command line is that of a daemon serving `socket`: mode 1 with "-s socket", or
// with no -s at all when `socket` is the default one.
bool ServesSocket(const std::vector<std::string>& command_line, const std::string& socket);

// The OES start-up: ends the daemons of this user that serve the supervisor's socket (another
// instance's daemon, on another socket, is left alone; finding none is fine), then starts this
// server's daemon.
common::Status StartOES(DaemonSupervisor& supervisor);

}  // namespace qv::oes
