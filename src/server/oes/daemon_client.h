#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/mutex.h"
#include "server/oes/folder_watch.h"

namespace qv::ipc {
class Client;
}

namespace qv::oes {

// The waits of the daemon path.
struct DaemonLimits {
  std::chrono::milliseconds reconnect_window{
      std::chrono::seconds(30)};  // a send waits this long for the daemon
  std::chrono::milliseconds result_window{
      std::chrono::seconds(60)};  // a result file must appear within
  std::chrono::milliseconds empty_read_pause{
      std::chrono::seconds(1)};  // between reads of an empty result
};

// The server's side of the qv-oes daemon: one IPC client for the process (`name` is the daemon's
// socket, or an endpoint name under /tmp), the task
// that takes its notifications, sends, and the result-file wait. Thread-safe: the client handle is
// guarded by `mutex_`; a client whose endpoint has ended is replaced by a fresh one.
class DaemonClient {
 public:
  explicit DaemonClient(DaemonLimits limits = {}, std::string name = "qv-oes");
  ~DaemonClient();

  // Starts the client and its consumer task; logs "start ipc client error(%v)".
  common::Status StartIPCClient();

  // The service is stopping: sends and result waits under way, and later ones, fail at once.
  void Stop() {
    stopping_ = true;
    result_watch_.WakeAll();
  }

  // Sends `data` as one message of type 1. When the client is not connected it is re-dialed and
  // the message sent once it is, within the reconnection window; otherwise the send fails.
  common::Status SendMessage(const std::string& data);

  // Which daemon connection a message went over: it changes when the client dials the daemon
  // anew (the daemon was restarted).
  struct Connection {
    const void* client = nullptr;
    uint64_t number = 0;
    bool operator==(const Connection&) const = default;
  };
  Connection CurrentConnection() const;

  // The content of the result file at `path` once the daemon has written it: waits for the
  // kernel's notice of the file (or looks every 50 ms where none comes), then reads it up to three
  // times while it is empty. A daemon that went away
  // before answering took the message with it: when the connection is no longer `sent_over`,
  // `message` is sent once more to the daemon that took its place. Fails with "no result"; the
  // file is removed in every case.
  common::Result<std::string> waitResult(const std::string& path, const std::string& message,
                                         Connection sent_over);

 private:
  std::shared_ptr<ipc::Client> client() const;
  void consume(std::stop_token stop);
  void startReconnecting(const std::shared_ptr<ipc::Client>& client);

  const DaemonLimits limits_;
  const std::string name_;
  mutable common::Mutex mutex_;
  std::shared_ptr<ipc::Client> client_ QV_GUARDED_BY(mutex_);
  std::jthread reconnector_ QV_GUARDED_BY(mutex_);  // one re-dial at a time
  std::shared_ptr<std::atomic<bool>> reconnect_done_ QV_GUARDED_BY(mutex_);
  std::jthread consumer_;
  std::atomic<bool> stopping_ = false;
  FolderWatch result_watch_;  // the command folder, watched from the first result wait on
};

}  // namespace qv::oes
