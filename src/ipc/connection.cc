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
  if (path.size() >= sizeof address.sun_path) return common::Fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

IoResult<std::string> Connection::ReadFull(size_t count) {
  // The buffer grows with what arrives, so that a peer announcing a huge size and sending little
  // costs only what it sent.
  constexpr size_t kFirstBuffer = 64 * 1024;
  std::string bytes(std::min(count, kFirstBuffer), '\0');
  size_t got = 0;
  while (got < count) {
    if (got == bytes.size()) bytes.resize(std::min(count, bytes.size() * 2));
    const ssize_t n = ::read(fd_.Get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure("read", errno));
    if (n == 0)
      return std::unexpected(
          IoFailure(IoFailure::Kind::kEndOfStream, got == 0 ? "EOF" : "unexpected EOF"));
    got += static_cast<size_t>(n);
  }
  return bytes;
}

IoResult<std::string> Connection::ReadOnce(size_t limit) {
  std::string bytes(limit, '\0');
  for (;;) {
    const ssize_t n = ::read(fd_.Get(), bytes.data(), limit);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure("read", errno));
    if (n == 0) return std::unexpected(IoFailure(IoFailure::Kind::kEndOfStream, "EOF"));
    bytes.resize(static_cast<size_t>(n));
    return bytes;
  }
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
  if (error == EAGAIN || error == EWOULDBLOCK) {
    timed_out_ = true;
    return IoFailure(IoFailure::Kind::kTimedOut, std::string(operation) + ": i/o timeout", error);
  }
  return IoFailure(IoFailure::Kind::kSystem,
                   std::string(operation) + ": " + common::ErrnoText(error), error);
}

common::Status Connection::SetTimeout(std::chrono::milliseconds limit) {
  timeval bound{};
  bound.tv_sec = static_cast<time_t>(limit.count() / 1000);
  bound.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(fd_.Get(), SOL_SOCKET, option, &bound, sizeof bound) != 0) {
      return common::Fail("socket time-out: " + common::ErrnoText(errno));
    }
  }
  return {};
}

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
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return common::Fail("remove " + path + ": " + common::ErrnoText(errno));
  }
  common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return common::Fail("socket: " + common::ErrnoText(errno));
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd.Get(), 16) != 0) {
    return common::Fail("listen unix " + path + ": " + common::ErrnoText(errno));
  }
  return fd;
}

}  // namespace qv::ipc
