#pragma once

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
};

// Listens on the socket of a name and serves one client at a time. The socket is reachable by
// its owner only, and a peer of another user id is closed before any handshake; a connection that
// arrives while a client is served is closed at once; a failed handshake closes that connection,
// is reported, and the server keeps listening.
class Server : public Endpoint {
 public:
  // Fails with "ipcName cannot be an empty string".
  static common::Result<std::unique_ptr<Server>> StartServer(const std::string& name,
                                                             std::optional<ServerSettings> settings = {});
  ~Server();
  void Close();

 private:
  Server(std::string name, ServerSettings settings);
  void run();
  void acceptLoop();
  void serve(common::UniqueFd fd);
  common::Status connectionTimer();
  void reConnect();
  void startReading(const Live& live);
  void wakeUp() override;
  // Stops listening, so that clients are refused (and retry) until the owner's next endpoint.
  void onEnded() override;

  const std::string name_;
  const ServerSettings settings_;
  std::atomic<int> listener_ = -1;  // the listening descriptor, shut down to end the accept task
  common::UniqueFd listen_fd_;      // written by the serving task before the accept task starts
  common::Channel<bool> connChannel_;
  std::atomic<bool> writing_ = false;
};

}  // namespace qv::ipc
