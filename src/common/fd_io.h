#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace qv::common {

// How WriteAll writes.
struct WriteOptions {
  // send(2) with MSG_NOSIGNAL rather than write(2): a peer that has gone is an error, not a
  // signal that ends the process.
  bool socket = false;
  // For a non-blocking descriptor: wait for room until then (time_point::max(): as long as it
  // takes), and fail with ETIMEDOUT after it. None: a descriptor that is full fails with EAGAIN
  // (a blocking one whose send time-out passed).
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Writes all of `bytes` to `fd`, going on after partial and interrupted writes. Answers 0, or the
// errno of the failure. The one write loop of the code base: files, archives, downloads, the IPC
// connection and the HTTP answers all write through it.
int WriteAll(int fd, std::string_view bytes, const WriteOptions& options = {});

}  // namespace qv::common
