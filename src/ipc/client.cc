#include "ipc/client.h"

#include <cerrno>
#include <chrono>

#include "ipc/handshake.h"
#include "ipc/wire.h"

namespace qv::ipc {

common::Result<std::unique_ptr<Client>> Client::StartClient(
    const std::string& name, std::optional<ClientSettings> settings) {
  if (name.empty()) return common::Fail("ipcName cannot be an empty string");
  ClientSettings chosen = settings.value_or(ClientSettings{});
  if (chosen.timeout_seconds < 0) chosen.timeout_seconds = 0;
  if (chosen.retry_seconds < 1) chosen.retry_seconds = 1;
  std::unique_ptr<Client> client(new Client(name, chosen));
  client->spawn([raw = client.get()] { raw->connect(true); });
  return client;
}

Client::Client(std::string name, ClientSettings settings)
    : Endpoint("Client has closed the connection"), name_(std::move(name)), settings_(settings) {}

Client::~Client() {
  dial_state_.Stop();
  stopTasks();
}

void Client::wakeUp() {
  common::MutexLock lock(sleep_mutex_);
  sleep_.SignalAll();
}

void Client::connect(bool first) {
  if (!dial_state_.BeginDial()) return;  // connected, dialing or stopped
  if (!notifyStatus(first ? ConnectionState::Connecting : ConnectionState::ReConnecting)) {
    dial_state_.Stop();  // the owner has ended the client: no dial will ever be heard of
    return;
  }
  Dialed dialed = dial(first);
  if (!dialed.live) {
    dial_state_.DialFailed();
    if (first) {
      notifyError(dialed.error);
    } else if (dialed.failure == DialFailure::kTimedOut && notifyStatus(ConnectionState::Timeout)) {
      notifyError(common::Error{"Timed out trying to re-connect"});
    }
    return;
  }
  setLive(*dialed.live);
  ++connections_;
  if (!dial_state_.DialSucceeded()) return;  // closed meanwhile
  if (notifyStatus(ConnectionState::Connected)) startReading(*dialed.live, false);
}

Client::Dialed Client::dial(bool first) {
  const auto start = std::chrono::steady_clock::now();
  const std::string path = SocketPath(name_);
  for (;;) {
    if (stopping_ || dial_state_.Get() == DialState::State::kStopped)
      return {std::nullopt, DialFailure::kStopped, {"the client is closed"}};
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (settings_.timeout_seconds != 0 && elapsed.count() > settings_.timeout_seconds) break;
    auto fd = DialUnix(path);
    if (fd) {
      auto connection = std::make_shared<Connection>(std::move(*fd));
      // A peer that took the connection but never answers (a daemon going down with it in its
      // backlog) must not hold the dial for ever.
      common::Result<Agreement> agreement = common::Fail("socket time-out");
      if (connection->SetTimeout(kHandshakeTimeout)) {
        agreement = ClientHandshake(*connection, settings_.encryption_required);
      }
      if (agreement && connection->SetTimeout({})) {
        max_message_size_ = agreement->max_message_size;
        return {
            Live{std::move(connection), std::move(agreement->cipher), agreement->max_message_size},
            {},
            {}};
      }
      // The first dial tells the owner; a re-dial tries again after the pause, as the daemon it
      // looks for may be coming up.
      if (first) {
        return {std::nullopt, DialFailure::kHandshake,
                agreement ? common::Error{"socket time-out"} : agreement.error()};
      }
    } else if (fd.error().error_number != ENOENT && fd.error().error_number != ECONNREFUSED &&
               !notifyError(fd.error())) {
      // Nobody listens there yet: try again after the pause. Anything else is told to the owner.
      return {std::nullopt, DialFailure::kStopped, {"the client is closed"}};
    }
    const auto retry_at =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings_.retry_seconds);
    common::MutexLock lock(sleep_mutex_);
    while (!stopping_ && dial_state_.Get() != DialState::State::kStopped &&
           std::chrono::steady_clock::now() < retry_at) {
      sleep_.WaitFor(retry_at - std::chrono::steady_clock::now());
    }
  }
  setStatus(ConnectionState::Closed);
  return {std::nullopt, DialFailure::kTimedOut, {"Timed out trying to connect"}};
}

void Client::onConnectionLost(const Live& live, ReadEnd) {
  // Whatever ended the reading (the daemon gone, a reset, bytes that do not open), the
  // connection is of no more use: dial a fresh one.
  live.connection->Shutdown();
  if (dial_state_.ConnectionLost()) spawn([this] { connect(false); });
}

void Client::Reconnect() { connect(false); }

void Client::Close() {
  dial_state_.Stop();
  setStatus(ConnectionState::Closing);
  if (auto current = live(); current.connection) current.connection->Shutdown();
  wakeUp();
}

}  // namespace qv::ipc
