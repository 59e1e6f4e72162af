/*
 * Serves one client at a time over a Unix socket, using background tasks. StartServer normalises
 * the settings and spawns run, which opens the listener, reports Listening, spawns acceptLoop and
 * then blocks in connectionTimer on connChannel_. acceptLoop hands each accepted descriptor to
 * serve, which filters it by peer uid and status, handshakes under a time-out and installs the
 * live connection. serve then puts true on connChannel_, which releases the waiting timer. On a
 * lost connection, reConnect waits on the same channel again. The listening descriptor is shared
 * through listener_, so wakeUp, onEnded, Close and the timer can shut it down; the blocked accept4
 * then fails and acceptLoop ends.
 */
#include "ipc/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "ipc/handshake.h"
#include "ipc/wire.h"

namespace qv::ipc {

common::Result<std::unique_ptr<Server>> Server::StartServer(
    const std::string& name, std::optional<ServerSettings> settings) {
  if (name.empty()) return common::Fail("ipcName cannot be an empty string");
  ServerSettings chosen = settings.value_or(ServerSettings{});
  // A negative client time-out becomes 0, which means no limit.
  if (chosen.timeout_seconds < 0) chosen.timeout_seconds = 0;
  // Any size below 1024 is replaced rather than raised: 512 becomes kDefaultMaxMessageSize.
  if (chosen.max_message_size < 1024) chosen.max_message_size = kDefaultMaxMessageSize;
  if (chosen.handshake_timeout <= std::chrono::milliseconds::zero()) {
    chosen.handshake_timeout = ServerSettings{}.handshake_timeout;
  }
  std::unique_ptr<Server> server(new Server(name, chosen));
  // run gets the raw pointer; ownership goes to the caller through the returned unique_ptr.
  server->spawn([raw = server.get()] { raw->run(); });
  return server;
}

Server::Server(std::string name, ServerSettings settings)
    : Endpoint("Server has closed the connection"), name_(std::move(name)), settings_(settings) {
  max_message_size_ = settings_.max_message_size;
}

Server::~Server() { stopTasks(); }

void Server::wakeUp() {
  // Closing the channel releases a connectionTimer blocked in Take or TakeFor. Shutting down the
  // listener makes the blocked accept4 fail.
  connChannel_.Close();
  if (const int fd = listener_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Server::onEnded() {
  if (const int fd = listener_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Server::run() {
  auto listening = ListenUnix(SocketPath(name_));
  if (!listening) {
    notifyError(listening.error());
    return;
  }
  // listen_fd_ is written before listener_ publishes it and before acceptLoop starts, so the
  // accept task reads an initialised descriptor.
  listen_fd_ = std::move(*listening);
  listener_ = listen_fd_.Get();
  // A stop that arrived before listener_ held the descriptor found nothing to shut down, so wakeUp
  // is repeated here.
  if (stopping_) return wakeUp();
  if (!notifyStatus(ConnectionState::Listening)) return;
  spawn([this] { acceptLoop(); });
  // From here this task only waits for a client, or fails when the client time-out runs out.
  if (auto waited = connectionTimer(); !waited) notifyError(waited.error());
}

void Server::acceptLoop() {
  for (;;) {
    common::UniqueFd fd(::accept4(listen_fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.Valid()) {
      // A stop, or an error other than EINTR, ECONNABORTED, EMFILE or ENFILE, ends the loop.
      // Descriptor exhaustion is retried after a 10 ms pause so the loop does not spin; the other
      // two errors are retried at once.
      if (stopping_ ||
          (errno != EINTR && errno != ECONNABORTED && errno != EMFILE && errno != ENFILE))
        return;
      if (errno == EMFILE || errno == ENFILE)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (!serve(std::move(fd))) return;
  }
}

bool Server::serve(common::UniqueFd fd) {
  if (Ended()) return true;  // nobody would take its messages
  auto connection = std::make_shared<Connection>(std::move(fd));
  // Only the daemon's own user may send it commands: anyone else is closed before the handshake.
  auto peer = connection->PeerUid();
  // Returning here drops the connection, closing it; the loop goes on accepting.
  if (!peer || *peer != ::geteuid()) return true;
  const ConnectionState status = GetStatus();
  if (status != ConnectionState::Listening && status != ConnectionState::ReConnecting)
    return true;  // one client at a time
  // Bounds each read of the handshake, so a stalled peer fails with a time-out instead of blocking
  // the accept task.
  if (auto bounded = connection->SetTimeout(settings_.handshake_timeout); !bounded) {
    notifyError(bounded.error());
    return false;
  }
  auto agreement = ServerHandshake(*connection, settings_.encryption, settings_.max_message_size);
  if (!agreement) {
    // This connection is dropped, and the endpoint with it once the owner reads the report.
    notifyError(connection->TimedOut() ? common::Error{"client handshake timed out"}
                                       : agreement.error());
    return false;
  }
  // Messages may be as far apart as the owner likes once the peer is known.
  if (auto unbounded = connection->SetTimeout({}); !unbounded) {
    notifyError(unbounded.error());
    return false;
  }
  const Live live{connection, std::move(agreement->cipher), settings_.max_message_size};
  setLive(live);
  setStatus(ConnectionState::Connected);  // before the first message can reach the owner
  startReading(live, true);
  // The waiting timer is released only when the owner accepted the Connected status.
  if (notifyStatus(ConnectionState::Connected)) connChannel_.Put(true);
  return true;
}

common::Status Server::connectionTimer() {
  // With no limit, Take waits until serve puts a value or wakeUp closes the channel. Both count as
  // success.
  if (settings_.timeout_seconds == 0) {
    connChannel_.Take();
    return {};
  }
  if (connChannel_.TakeFor(std::chrono::seconds(settings_.timeout_seconds))) return {};
  // A stop during the wait is not reported as a time-out.
  if (stopping_) return {};
  // Shutting down the listener also ends acceptLoop, so no client is accepted after the time-out.
  if (const int fd = listener_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  return common::Fail("Timed out waiting for client to connect");
}

// reConnect runs on its own task, so this callback returns without waiting for the next client.
void Server::onConnectionLost(const Live& live, ReadEnd) {
  live.connection->Shutdown();
  spawn([this] { reConnect(); });
}

void Server::reConnect() {
  if (!notifyStatus(ConnectionState::ReConnecting)) return;
  if (auto waited = connectionTimer(); !waited) {
    // Timeout is reported first; the error follows only if the owner accepted that status.
    if (notifyStatus(ConnectionState::Timeout)) notifyError(waited.error());
  }
}

void Server::Close() {
  // The status is set before the shutdowns, so tasks woken by them see Closing.
  setStatus(ConnectionState::Closing);
  if (const int fd = listener_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (auto current = live(); current.connection) current.connection->Shutdown();
}

}  // namespace qv::ipc
