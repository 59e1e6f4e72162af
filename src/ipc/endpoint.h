#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/channel.h"
#include "common/crypto/ecdh_gcm.h"
#include "common/error.h"
#include "common/mutex.h"
#include "ipc/connection.h"
#include "ipc/wire.h"

namespace qv::ipc {

// The state an endpoint reports to its owner, by number and text, in status notifications.
enum class ConnectionState : int {
  NotConnected = 0,
  Listening = 1,
  Connecting = 2,
  Connected = 3,
  ReConnecting = 4,
  Closed = 5,
  Closing = 6,
  Error = 7,
  Timeout = 8,
};
std::string StatusText(int status);

inline constexpr int32_t kStatusNotification = -1;
inline constexpr int32_t kErrorNotification = -2;

// What Read hands the owner: a data message (type 1 here), a status notification (-1, with the
// new state's text) or an error notification (-2, with the error).
struct Message {
  std::optional<common::Error> error;
  int32_t type = 0;
  std::string data;
  std::string state_text;
};

// What both endpoints share: the received-message queue, the state, the current
// connection, the frame reading and writing, and the tasks, which the destructor stops and joins.
// `status_` is atomic; the connection is guarded by `mutex_`, the writing by `write_mutex_`; the
// received messages pass through the queue.
class Endpoint {
 public:
  // The next message or notification. An error notification closes both queues and fails with its
  // error; afterwards Read fails with "the recieve channel has been closed".
  common::Result<Message> Read();
  ConnectionState GetStatus() const { return static_cast<ConnectionState>(status_.load()); }
  // Writes a message as one frame on the current connection, from the caller's task (success
  // means written to the socket, not delivered). A frame whose write fails (the peer went away
  // under it) is written once more on the next connection by a task of the endpoint's, so that a
  // message sent just as the connection broke is not lost; later writes wait for it. Fails with
  // "Message type 0 is reserved", "Message exceeds maximum message length", the status text
  // when not connected, or "the send channel has been closed".
  common::Status Write(int32_t type, std::string data);

  // Stops the endpoint's work without waiting for its tasks: the queues close, the connection shuts
  // and dials end. The owner may call it from any task; destruction then joins the tasks.
  void Stop();

  // True once the queues are closed: nothing more comes from this endpoint.
  bool Ended() const { return received_.Closed(); }
  std::string StatusString() const { return StatusText(status_.load()); }

 protected:
  // A connection with what its handshake agreed.
  struct Live {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<const crypto::Aes256Gcm> cipher;
    uint32_t max_message_size = 0;
  };
  // How the reading of one connection ended.
  enum class ReadEnd {
    kEndOfStream,  // the peer closed it
    kFailed,       // the system or the peer's framing failed it
    kBadBox,       // a message did not open with the connection's key
    kQueueClosed,  // the owner has ended the endpoint
  };

  // `closed_text`: the error an endpoint that the owner closes reports once its reading ends.
  explicit Endpoint(std::string closed_text) : closed_text_(std::move(closed_text)) {}
  ~Endpoint() = default;  // REQUIRES: the derived class called stopTasks()

  void setStatus(ConnectionState state) { status_ = static_cast<int>(state); }
  // Sets the state and tells the owner; false when the owner has closed the queues.
  bool notifyStatus(ConnectionState state);
  bool notifyError(common::Error error);

  Live live() const;
  void setLive(Live live);  // the former connection is shut down
  bool isCurrent(const Live& live) const;

  // The connection that replaces `failed`, once the endpoint has one; none after kRewriteWindow.
  Live nextConnection(const Live& failed) const;
  static constexpr std::chrono::seconds kRewriteWindow{30};
  // Starts a task that reads `live` until something ends it. A box that does not open ends it
  // unless `report_bad_boxes`, in which case it is reported and reading goes on. When reading ends
  // on the current connection, an endpoint the owner is closing reports Closed and its closed text;
  // any other calls onConnectionLost.
  void startReading(const Live& live, bool report_bad_boxes);
  // The current connection `live` has ended as `end` says; called on its read task.
  virtual void onConnectionLost(const Live& live, ReadEnd end) = 0;

  // Runs `task` on a thread that the endpoint joins when it stops; nothing once stopping.
  void spawn(std::function<void()> task);
  // Called once the owner has taken an error notification and the queues are closed.
  virtual void onEnded() {}
  // Closes the queues, shuts the connection, wakes the waits and joins every task.
  void stopTasks();
  virtual void wakeUp() {}

  // Messages wait here for the owner, a few at most: the reading task goes on without a hand-over
  // per message, and a owner that does not read holds it back.
  static constexpr size_t kReceivedBacklog = 16;
  common::Channel<Message> received_{kReceivedBacklog};
  std::atomic<bool> writes_closed_ = false;
  std::atomic<int> status_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<uint32_t> max_message_size_ = kDefaultMaxMessageSize;  // the largest Write takes

 private:
  std::pair<ReadEnd, common::Error> readLoop(const Live& live, bool report_bad_boxes);

  // Writes the frame that failed on `failed` on the next connection, then lets later writes go.
  void rewrite(int32_t type, const std::string& data, const Live& failed);
  void closeWrites();

  const std::string closed_text_;
  common::Mutex write_mutex_;  // one frame at a time, in order
  common::CondVar rewritten_{write_mutex_};
  bool rewriting_ QV_GUARDED_BY(write_mutex_) = false;
  mutable common::Mutex mutex_;
  Live live_ QV_GUARDED_BY(mutex_);
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  common::Mutex tasks_mutex_;
  std::list<Task> tasks_ QV_GUARDED_BY(tasks_mutex_);
};

}  // namespace qv::ipc
