/*
 * Wraps a connected Unix stream socket for blocking i/o, and opens such sockets by dialing or
 * listening at a path. ReadFull and ReadOnce first drain the read-ahead buffer (buffered_ from
 * buffered_at_ on) and only then call readSome. Every read or write error passes through failure,
 * which sorts time-outs from system errors. DialUnix and ListenUnix both build their socket
 * address with addressOf.
 */
#include "ipc/connection.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/fd_io.h"

namespace qv::ipc {

namespace {

common::Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, so a path of sizeof sun_path characters
  // or more is refused; the memcpy copies size()+1 bytes so that the NUL comes along.
  if (path.size() >= sizeof address.sun_path) return common::Fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

// Reads land in a buffer of this size when less than it is wanted, so that a small frame's length
// and body, and whatever follows them, come in one system call.
constexpr size_t kReadAhead = 64 * 1024;

size_t Connection::takeBuffered(std::string& out, size_t count) {
  // Takes the smaller of the request and the unread rest: with 10 bytes buffered, buffered_at_ at
  // 4 and count 20, it appends 6 and leaves buffered_at_ at 10.
  const size_t taken = std::min(count, buffered_.size() - buffered_at_);
  out.append(buffered_, buffered_at_, taken);
  buffered_at_ += taken;
  return taken;
}

IoResult<size_t> Connection::readSome(char* into, size_t limit) {
  for (;;) {
    const ssize_t n = ::read(fd_.Get(), into, limit);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure("read", errno));
    return static_cast<size_t>(n);
  }
}

IoResult<std::string> Connection::ReadFull(size_t count) {
  std::string bytes;
  takeBuffered(bytes, count);
  while (bytes.size() < count) {
    const size_t wanted = count - bytes.size();
    // A small remainder refills the buffer with one read of up to kReadAhead bytes and takes only
    // what is wanted, leaving the surplus for the next read. Before any return, the buffer is
    // resized to what arrived, which is zero on failure.
    if (wanted < kReadAhead) {
      buffered_.resize(kReadAhead);
      auto n = readSome(buffered_.data(), kReadAhead);
      buffered_.resize(n ? *n : 0);
      buffered_at_ = 0;
      if (!n) return std::unexpected(n.error());
      if (*n == 0) {
        return std::unexpected(
            IoFailure(IoFailure::Kind::kEndOfStream, bytes.empty() ? "EOF" : "unexpected EOF"));
      }
      takeBuffered(bytes, wanted);
      continue;
    }
    // A large body is read straight into place. The string grows with what arrives, so that a
    // peer announcing a huge size and sending little costs only what it sent.
    const size_t got = bytes.size();
    // Each read asks for the remainder, but at most max(kReadAhead, bytes so far), so the string
    // at most doubles per read: a 1 MiB body read from empty asks for 64, 64, 128, 256 and 512
    // KiB.
    bytes.resize(got + std::min(wanted, std::max(kReadAhead, got)));
    auto n = readSome(bytes.data() + got, bytes.size() - got);
    bytes.resize(got + (n ? *n : 0));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      return std::unexpected(
          IoFailure(IoFailure::Kind::kEndOfStream, got == 0 ? "EOF" : "unexpected EOF"));
    }
  }
  return bytes;
}

IoResult<std::string> Connection::ReadOnce(size_t limit) {
  std::string bytes;
  // Buffered bytes are returned on their own, even when fewer than limit; only an empty buffer
  // leads to a system read.
  if (takeBuffered(bytes, limit) > 0) return bytes;
  bytes.resize(limit);
  auto n = readSome(bytes.data(), limit);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return std::unexpected(IoFailure(IoFailure::Kind::kEndOfStream, "EOF"));
  bytes.resize(*n);
  return bytes;
}

common::Status Connection::WriteAll(std::string_view bytes) {
  if (const int error =
          common::WriteAll(fd_.Get(), bytes, {.socket = true, .deadline = std::nullopt});
      error != 0) {
    return std::unexpected(failure("write", error));
  }
  return {};
}

IoFailure Connection::failure(const char* operation, int error) {
  // These errors are what a lapsed SO_RCVTIMEO or SO_SNDTIMEO bound yields; once one is seen,
  // timed_out_ stays set.
  if (error == EAGAIN || error == EWOULDBLOCK) {
    timed_out_ = true;
    return IoFailure(IoFailure::Kind::kTimedOut, std::string(operation) + ": i/o timeout", error);
  }
  return IoFailure(IoFailure::Kind::kSystem,
                   std::string(operation) + ": " + common::ErrnoText(error), error);
}

common::Status Connection::SetTimeout(std::chrono::milliseconds limit) {
  timeval bound{};
  // 2500 ms becomes 2 s and 500000 us; a zero limit gives a zero timeval, which these socket
  // options take as no bound.
  bound.tv_sec = static_cast<time_t>(limit.count() / 1000);
  bound.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(fd_.Get(), SOL_SOCKET, option, &bound, sizeof bound) != 0) {
      return common::Fail("socket time-out: " + common::ErrnoText(errno));
    }
  }
  return {};
}

// Shutting the socket down, rather than closing it, wakes tasks blocked on it while the descriptor
// stays valid for them.
void Connection::Shutdown() { ::shutdown(fd_.Get(), SHUT_RDWR); }

common::Result<uid_t> Connection::PeerUid() const {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd_.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return common::Fail("peer credentials: " + common::ErrnoText(errno));
  }
  return credentials.uid;
}

IoResult<common::UniqueFd> DialUnix(const std::string& path) {
  auto address = addressOf(path);
  // A path that is too long surfaces with ENAMETOOLONG, so callers that branch on error_number see
  // it as neither ENOENT nor ECONNREFUSED.
  if (!address)
    return std::unexpected(IoFailure(IoFailure::Kind::kSystem, address.error().text, ENAMETOOLONG));
  common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    const int error = errno;
    return std::unexpected(
        IoFailure(IoFailure::Kind::kSystem, "socket: " + common::ErrnoText(error), error));
  }
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    const int error = errno;
    return std::unexpected(IoFailure(IoFailure::Kind::kSystem,
                                     "dial unix " + path + ": connect: " + common::ErrnoText(error),
                                     error));
  }
  return fd;
}

common::Result<common::UniqueFd> ListenUnix(const std::string& path) {
  auto address = addressOf(path);
  if (!address) return std::unexpected(address.error());
  // bind fails on a path that already exists, so a leftover socket file is removed first; a
  // missing file is no error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return common::Fail("remove " + path + ": " + common::ErrnoText(errno));
  }
  common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return common::Fail("socket: " + common::ErrnoText(errno));
  // Mode 0600 on the socket file keeps other users from connecting; 16 is the backlog of pending
  // connections.
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd.Get(), 16) != 0) {
    return common::Fail("listen unix " + path + ": " + common::ErrnoText(errno));
  }
  return fd;
}

}  // namespace qv::ipc
