#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/unique_fd.h"

namespace qv::ipc {

// One connected Unix stream socket that moves bytes, blocking. Reads by one task and writes by
// another may run at once; Shutdown (any task) ends both.
class Connection {
 public:
  explicit Connection(common::UniqueFd fd) : fd_(std::move(fd)) {}

  // Exactly `count` bytes; fails with "EOF" when the peer closed before.
  common::Result<std::string> ReadFull(size_t count);
  // What one read delivers, at most `limit` bytes.
  common::Result<std::string> ReadOnce(size_t limit);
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
  common::Error failure(const char* operation, int error);

  common::UniqueFd fd_;
  std::atomic<bool> timed_out_ = false;
};

// Connects to the socket at `path`; the error text says "connect: no such file or directory" or
// "connect: connection refused" while nobody listens there.
common::Result<common::UniqueFd> DialUnix(const std::string& path);

// Listens at `path` (whatever was there is removed first), reachable by the owner only.
common::Result<common::UniqueFd> ListenUnix(const std::string& path);

}  // namespace qv::ipc
