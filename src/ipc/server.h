#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "ipc/endpoint.h"
#include "ipc/wire.h"

namespace qv::ipc {

struct ServerSettings {
  int timeout_seconds = 0;  // how long to wait for a client; 0: without limit
  uint32_t max_message_size = kDefaultMaxMessageSize;
  bool encryption = true;  // offered in the hello
  // How long a connecting peer may take over the handshake. Connections are handshaken one at a
  // time, so a peer that stalls must not hold the socket from the owner's own client.
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(5);
};

// Listens on the socket of a name and serves one client at a time. The socket is reachable by
// its owner only, and a peer of another user id is closed before any handshake; a connection that
// arrives while a client is served is closed at once. A failed handshake closes that connection
// and is reported; reading that report ends the endpoint, so it accepts no one after it and the
// owner starts a fresh one (a client accepted in between would be cut off with its first
// messages). A peer that has not completed its handshake within the handshake time-out is closed
// and reported as "client handshake timed out".
class Server final : public Endpoint {
 public:
  // Fails with "ipcName cannot be an empty string".
  static common::Result<std::unique_ptr<Server>> StartServer(
      const std::string& name, std::optional<ServerSettings> settings = {});
  ~Server();
  void Close();

 private:
  Server(std::string name, ServerSettings settings);
  void run();
  void acceptLoop();
  // False when the handshake failed, after which the endpoint accepts no more connections.
  bool serve(common::UniqueFd fd);
  common::Status connectionTimer();
  void reConnect();
  // Waits for the next client.
  void onConnectionLost(const Live& live, ReadEnd end) override;
  void wakeUp() override;
  // Stops listening, so that clients are refused (and retry) until the owner's next endpoint.
  void onEnded() override;

  const std::string name_;
  const ServerSettings settings_;
  std::atomic<int> listener_ = -1;  // the listening descriptor, shut down to end the accept task
  common::UniqueFd listen_fd_;      // written by the serving task before the accept task starts
  common::Channel<bool> connChannel_;
};

}  // namespace qv::ipc
