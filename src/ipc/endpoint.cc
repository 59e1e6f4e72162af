/*
 * Carries what both endpoints share: a bounded queue of messages and notifications for the owner,
 * the current connection under mutex_, framed writes ordered by write_mutex_, and spawned tasks in
 * tasks_. Each connection gets a read task (startReading, then readLoop) that feeds the queue.
 * When the current connection ends, that task reports the close or calls onConnectionLost. A write
 * that fails is tried once more by a rewrite task on the next connection, and later writes wait
 * for it. Stop closes the queue and writes and shuts the connection; stopTasks then joins every
 * task.
 */
#include "ipc/endpoint.h"

#include <chrono>
#include <thread>

#include "common/thread_guard.h"
#include "ipc/frames.h"
#include "ipc/wire.h"

namespace qv::ipc {

std::string StatusText(int status) {
  // The texts follow the ConnectionState numbers; any other value gives "Status not found".
  switch (status) {
    case 0:
      return "Not Connected";
    case 1:
      return "Listening";
    case 2:
      return "Connecting";
    case 3:
      return "Connected";
    case 4:
      return "Re-connecting";
    case 5:
      return "Closed";
    case 6:
      return "Closing";
    case 7:
      return "Error";
    case 8:
      return "Timeout";
    default:
      return "Status not found";
  }
}

common::Result<Message> Endpoint::Read() {
  auto item = received_.Take();
  if (!item) return common::Fail("the recieve channel has been closed");
  // An error notification ends the endpoint for the owner: the queue and writes close and onEnded
  // runs before the error is returned. A notification that carries no error yields a default
  // common::Error.
  if (item->type == kErrorNotification) {
    received_.Close();
    closeWrites();
    onEnded();
    return std::unexpected(item->error.value_or(common::Error{}));
  }
  return std::move(*item);
}

common::Status Endpoint::Write(int32_t type, std::string data) {
  if (type == 0) return common::Fail("Message type 0 is reserved");
  if (data.size() > max_message_size_)
    return common::Fail("Message exceeds maximum message length");
  if (GetStatus() != ConnectionState::Connected) return common::Fail(StatusString());
  // Waiting for a pending rewrite keeps frames in order; closeWrites wakes this wait so that it
  // fails instead.
  common::MutexLock lock(write_mutex_);
  while (rewriting_ && !writes_closed_) rewritten_.Wait();
  if (writes_closed_) return common::Fail("the send channel has been closed");
  const Live current = live();
  if (!current.connection) return common::Fail(StatusString());
  auto frame = EncodeFrame(static_cast<uint32_t>(type), data, current.cipher.get());
  if (!frame) return std::unexpected(frame.error());
  if (current.connection->WriteAll(*frame)) return {};
  // A failed write is not reported to the caller: the frame goes to a task that re-encodes it with
  // the next connection's cipher.
  rewriting_ = true;
  spawn([this, type, data = std::move(data), current] { rewrite(type, data, current); });
  return {};
}

void Endpoint::rewrite(int32_t type, const std::string& data, const Live& failed) {
  // If no new connected connection comes within kRewriteWindow, the frame is dropped. rewriting_
  // is cleared either way, so waiting writers go on.
  const Live next = nextConnection(failed);
  if (next.connection) {
    auto frame = EncodeFrame(static_cast<uint32_t>(type), data, next.cipher.get());
    if (frame) (void)next.connection->WriteAll(*frame);
  }
  common::MutexLock lock(write_mutex_);
  rewriting_ = false;
  rewritten_.SignalAll();
}

void Endpoint::closeWrites() {
  writes_closed_ = true;
  common::MutexLock lock(write_mutex_);
  rewritten_.SignalAll();
}

bool Endpoint::notifyStatus(ConnectionState state) {
  setStatus(state);
  return received_.Put(
      Message{std::nullopt, kStatusNotification, "", StatusText(static_cast<int>(state))});
}

bool Endpoint::notifyError(common::Error error) {
  return received_.Put(Message{std::move(error), kErrorNotification, "", ""});
}

Endpoint::Live Endpoint::live() const {
  common::MutexLock lock(mutex_);
  return live_;
}

void Endpoint::setLive(Live live) {
  common::MutexLock lock(mutex_);
  // The replaced connection is shut so that its read task ends; that task's isCurrent check then
  // fails, so it ends quietly.
  if (live_.connection && live_.connection != live.connection) live_.connection->Shutdown();
  live_ = std::move(live);
}

bool Endpoint::isCurrent(const Live& live) const {
  common::MutexLock lock(mutex_);
  return live_.connection == live.connection;
}

Endpoint::Live Endpoint::nextConnection(const Live& failed) const {
  const auto deadline = std::chrono::steady_clock::now() + kRewriteWindow;
  while (!stopping_ && !writes_closed_ && std::chrono::steady_clock::now() < deadline) {
    Live current = live();
    if (current.connection && current.connection != failed.connection &&
        GetStatus() == ConnectionState::Connected) {
      return current;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

void Endpoint::startReading(const Live& live, bool report_bad_boxes) {
  spawn([this, live, report_bad_boxes] {
    const auto [end, error] = readLoop(live, report_bad_boxes);
    // Only the end of the current connection leads to a report or a re-dial; a replaced
    // connection, or a closed queue, ends the task without a word.
    if (end == ReadEnd::kQueueClosed || !isCurrent(live)) return;
    if (GetStatus() == ConnectionState::Closing) {
      notifyStatus(ConnectionState::Closed);
      notifyError(common::Error{closed_text_});
      return;
    }
    onConnectionLost(live, end);
  });
}

std::pair<Endpoint::ReadEnd, common::Error> Endpoint::readLoop(const Live& live,
                                                               bool report_bad_boxes) {
  for (;;) {
    auto body = ReadFrameBody(*live.connection, live.max_message_size);
    if (!body) {
      const bool ended = body.error().kind == IoFailure::Kind::kEndOfStream;
      return {ended ? ReadEnd::kEndOfStream : ReadEnd::kFailed, body.error()};
    }
    auto decoded = DecodeBody(*body, live.cipher.get());
    if (!decoded) {
      if (!report_bad_boxes) return {ReadEnd::kBadBox, decoded.error()};
      if (!notifyError(decoded.error())) return {ReadEnd::kQueueClosed, {}};
      continue;
    }
    if (decoded->first == 0) continue;  // type 0 is reserved: discarded
    Message message{std::nullopt, static_cast<int32_t>(decoded->first), std::move(decoded->second),
                    ""};
    if (!received_.Put(std::move(message))) return {ReadEnd::kQueueClosed, {}};
  }
}

void Endpoint::spawn(std::function<void()> task) {
  common::MutexLock lock(tasks_mutex_);
  // No task starts once stopping, so stopTasks can empty tasks_ for good.
  if (stopping_) return;
  // Finished tasks are joined here, so a long life does not pile them up.
  std::erase_if(tasks_, [](const Task& finished) { return finished.done->load(); });
  // done is set only after the task returns, so erase_if drops only threads that are exiting;
  // removing a jthread from the list joins it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // A task that fails ends, and says why; the endpoint's state tells the rest.
  tasks_.push_back(Task{done, std::jthread([task = std::move(task), done] {
                          common::RunGuarded("ipc endpoint task", task);
                          *done = true;
                        })});
}

void Endpoint::Stop() {
  stopping_ = true;
  received_.Close();
  writes_closed_ = true;
  {
    common::MutexLock lock(mutex_);
    if (live_.connection) live_.connection->Shutdown();
  }
  closeWrites();  // after the shutdown, which ends a write under way
  wakeUp();
}

void Endpoint::stopTasks() {
  Stop();
  // Tasks are swapped out so that joining happens without tasks_mutex_, which a running task needs
  // in order to spawn. The loop repeats because a spawn racing with Stop may add a task after a
  // swap.
  for (;;) {
    std::list<Task> running;
    {
      common::MutexLock lock(tasks_mutex_);
      running.swap(tasks_);
    }
    if (running.empty()) return;
    running.clear();  // joins
  }
}

}  // namespace qv::ipc
