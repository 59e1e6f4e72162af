/*
 * Writes a byte range fully to a descriptor, retrying interrupted and partial writes. For a
 * non-blocking descriptor given a deadline, it polls for room between attempts.
 */
#include "common/fd_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace qv::common {

namespace {

// Waits until `fd` takes more bytes; answers 0 or ETIMEDOUT.
int waitForRoom(int fd, std::chrono::steady_clock::time_point deadline) {
  // With -1, poll waits without limit; this is used when the deadline is time_point::max().
  int wait_ms = -1;
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return ETIMEDOUT;
    // duration_cast truncates, so one millisecond is added: with 2.7 ms left, poll waits 3 ms
    // rather than 2 and does not wake just before the deadline. The result is capped to fit an
    // int.
    wait_ms = static_cast<int>(std::min<long long>(left + 1, INT_MAX));
  }
  pollfd writable{fd, POLLOUT, 0};
  const int ready = ::poll(&writable, 1, wait_ms);
  if (ready == 0) return ETIMEDOUT;
  return 0;  // ready, interrupted or failed: the next write says which
}

}  // namespace

int WriteAll(int fd, std::string_view bytes, const WriteOptions& options) {
  while (!bytes.empty()) {
    const ssize_t written = options.socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                           : ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      // A short write leaves the rest of the bytes for the next round.
      bytes.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if ((error == EAGAIN || error == EWOULDBLOCK) && options.deadline) {
      if (const int waited = waitForRoom(fd, *options.deadline); waited != 0) return waited;
      continue;
    }
    return error;
  }
  return 0;
}

}  // namespace qv::common
