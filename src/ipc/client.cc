#include "ipc/client.h"

#include <chrono>

#include "ipc/handshake.h"
#include "ipc/wire.h"

namespace qv::ipc {

common::Result<std::unique_ptr<Client>> Client::StartClient(const std::string& name,
                                                            std::optional<ClientSettings> settings) {
  if (name.empty()) return common::Fail("ipcName cannot be an empty string");
  ClientSettings chosen = settings.value_or(ClientSettings{});
  if (chosen.timeout_seconds < 0) chosen.timeout_seconds = 0;
  if (chosen.retry_seconds < 1) chosen.retry_seconds = 1;
  std::unique_ptr<Client> client(new Client(name, chosen));
  client->spawn([raw = client.get()] { raw->connect(); });
  return client;
}

Client::Client(std::string name, ClientSettings settings) : name_(std::move(name)), settings_(settings) {}

Client::~Client() { stopTasks(); }

void Client::wakeUp() {
  std::lock_guard lock(sleep_mutex_);
  sleep_.notify_all();
}

void Client::connect() {
  if (!notifyStatus(Status::Connecting)) return;
  std::unique_lock dialing(dial_mutex_);
  auto connected = dial();
  if (!connected) {
    notifyError(connected.error());
    return;
  }
  setLive(*connected);
  dialing.unlock();
  if (!notifyStatus(Status::Connected)) return;
  startReading(*connected);
}

common::Result<Endpoint::Live> Client::dial() {
  const auto start = std::chrono::steady_clock::now();
  const std::string path = SocketPath(name_);
  for (;;) {
    if (stopping_) return common::Fail("the client is closed");
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (settings_.timeout_seconds != 0 && elapsed.count() > settings_.timeout_seconds) break;
    auto fd = DialUnix(path);
    if (fd) {
      auto connection = std::make_shared<Connection>(std::move(*fd));
      auto agreement = ClientHandshake(*connection, settings_.encryption_required);
      if (!agreement) return std::unexpected(agreement.error());
      max_message_size_ = agreement->max_message_size;
      return Live{std::move(connection), std::move(agreement->cipher), agreement->max_message_size};
    }
    const std::string& text = fd.error().text;
    if (text.find("connect: no such file or directory") == std::string::npos &&
        text.find("connect: connection refused") == std::string::npos) {
      if (!notifyError(fd.error())) return common::Fail("the client is closed");
    }
    std::unique_lock lock(sleep_mutex_);
    sleep_.wait_for(lock, std::chrono::seconds(settings_.retry_seconds), [this] { return stopping_.load(); });
  }
  setStatus(Status::Closed);
  return common::Fail("Timed out trying to connect");
}

void Client::startReading(const Live& live) {
  if (!writing_.exchange(true)) spawn([this] { writeLoop(); });
  spawn([this, live] {
    const auto [end, error] = readLoop(live, false);
    if (end == ReadEnd::kQueueClosed || !isCurrent(live)) return;
    if (GetStatus() == Status::Closing) {
      notifyStatus(Status::Closed);
      notifyError(common::Error{"Client has closed the connection"});
      return;
    }
    if (end == ReadEnd::kFailed && error.text.find("EOF") != std::string::npos) {
      live.connection->Shutdown();
      spawn([this] { reconnect(true); });
    }
  });
}

void Client::Reconnect() { reconnect(false); }

void Client::reconnect(bool lost) {
  std::unique_lock dialing(dial_mutex_, std::try_to_lock);
  if (!dialing.owns_lock() || GetStatus() == Status::Closing) return;
  if (!lost && GetStatus() == Status::Connected) return;  // a working connection is kept
  if (!notifyStatus(Status::ReConnecting)) return;
  auto connected = dial();
  if (connected) {
    setLive(*connected);
    dialing.unlock();
    if (notifyStatus(Status::Connected)) startReading(*connected);
    return;
  }
  if (connected.error().text == "Timed out trying to connect") {
    if (notifyStatus(Status::Timeout)) notifyError(common::Error{"Timed out trying to re-connect"});
  }
}

void Client::Close() {
  setStatus(Status::Closing);
  if (auto current = live(); current.connection) current.connection->Shutdown();
  wakeUp();
}

}  // namespace qv::ipc
