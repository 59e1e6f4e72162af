#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/unique_fd.h"

namespace qv::ipc {

// Why an i/o call ended without its bytes. Callers branch on `kind` (and `error_number`); the text
// is for the logs.
struct IoFailure : common::Error {
  enum class Kind {
    kEndOfStream,  // the peer closed the stream (before a frame, or inside one)
    kTimedOut,     // the connection's time-out passed
    kSystem,       // the system refused: `error_number` says why
    kMalformed,    // the peer's bytes break the protocol
  };
  IoFailure(Kind failure_kind, std::string failure_text, int failure_errno = 0)
      : common::Error{std::move(failure_text)}, kind(failure_kind), error_number(failure_errno) {}
  Kind kind;
  int error_number;
};
template <typename T>
using IoResult = std::expected<T, IoFailure>;

// One connected Unix stream socket that moves bytes, blocking. Reads go through a buffer of the
// connection's, so every read must come from one task at a time (its reading task, or the
// handshake before it); writes may come from another task at once; Shutdown (any task) ends both.
class Connection {
 public:
  explicit Connection(common::UniqueFd fd) : fd_(std::move(fd)) {}

  // Exactly `count` bytes; an end of stream before them fails with the text "EOF" (none read) or
  // "unexpected EOF".
  IoResult<std::string> ReadFull(size_t count);
  // What one read delivers, at most `limit` bytes.
  IoResult<std::string> ReadOnce(size_t limit);
  common::Status WriteAll(std::string_view bytes);
  // Ends reads and writes of both tasks; the descriptor is closed with the object.
  void Shutdown();
  // The user id of the peer process.
  common::Result<uid_t> PeerUid() const;
  // Bounds every later read and write to `limit` (zero: without limit). A read or write that runs
  // out of time fails with "i/o timeout" and TimedOut() tells so afterwards.
  common::Status SetTimeout(std::chrono::milliseconds limit);
  bool TimedOut() const { return timed_out_; }
  int fd() const { return fd_.Get(); }

 private:
  IoFailure failure(const char* operation, int error);
  // Moves up to `count` buffered bytes to `out`; answers how many.
  size_t takeBuffered(std::string& out, size_t count);
  IoResult<size_t> readSome(char* into, size_t limit);

  common::UniqueFd fd_;
  std::string buffered_;  // read ahead, from buffered_at_ on
  size_t buffered_at_ = 0;
  std::atomic<bool> timed_out_ = false;
};

// Connects to the socket at `path`; fails with the system's error_number (ENOENT or ECONNREFUSED
// while nobody listens there).
IoResult<common::UniqueFd> DialUnix(const std::string& path);

// Listens at `path` (whatever was there is removed first), reachable by the owner only.
common::Result<common::UniqueFd> ListenUnix(const std::string& path);

}  // namespace qv::ipc
