#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/dial_state.h"
#include "ipc/endpoint.h"
#include "ipc/wire.h"

namespace qv::ipc {

struct ClientSettings {
  double timeout_seconds = 0;  // how long a dial may keep trying; 0: without limit
  int retry_seconds = 1;       // pause between two dial attempts
  bool encryption_required = true;
};

// Dials the server of a name, retries until it is there and re-dials when the connection is lost.
// The dial is a small state machine (DialState): a dial starts only from disconnected, so one runs
// at a time and the client never holds two connections; no lock is held while it connects, shakes
// hands or waits to retry. Thread-safe: the state is atomic, and Reconnect and Close may come from
// any task.
class Client final : public Endpoint {
 public:
  // Fails with "ipcName cannot be an empty string".
  static common::Result<std::unique_ptr<Client>> StartClient(
      const std::string& name, std::optional<ClientSettings> settings = {});
  ~Client();

  // Re-dials unless connected, closed or dialing already.
  void Reconnect();
  void Close();
  // How many connections this client has made: a change tells that the peer was dialed anew.
  uint64_t Connections() const { return connections_.load(); }
  // Where the dialing stands.
  DialState::State Dialing() const { return dial_state_.Get(); }

 private:
  static constexpr std::chrono::seconds kHandshakeTimeout{5};

  // Why a dial ended without a connection.
  enum class DialFailure { kStopped, kTimedOut, kHandshake };
  struct Dialed {
    std::optional<Live> live;
    DialFailure failure = DialFailure::kStopped;
    common::Error error;
  };

  Client(std::string name, ClientSettings settings);
  // The first dial, and every later one: `first` tells which state the owner hears of.
  void connect(bool first);
  // `first`: the first dial of the client, whose handshake failure the owner hears of.
  Dialed dial(bool first);
  // Re-dials: the connection's reading ended.
  void onConnectionLost(const Live& live, ReadEnd end) override;
  void wakeUp() override;

  const std::string name_;
  const ClientSettings settings_;
  DialState dial_state_;
  std::atomic<uint64_t> connections_ = 0;
  common::Mutex sleep_mutex_;  // guards no member: only for the retry pause's wake-up
  common::CondVar sleep_{sleep_mutex_};
};

}  // namespace qv::ipc
