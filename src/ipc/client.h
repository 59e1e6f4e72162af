#pragma once

#include <condition_variable>
#include <memory>
#include <optional>
#include <string>

#include "ipc/endpoint.h"
#include "ipc/wire.h"

namespace qv::ipc {

struct ClientSettings {
  double timeout_seconds = 0;  // how long a dial may keep trying; 0: without limit
  int retry_seconds = 1;       // pause between two dial attempts
  bool encryption_required = true;
};

// Dials the server of a name, retries until it is there and re-dials when the connection is lost.
// One dial runs at a time, so the client never holds two connections.
class Client final : public Endpoint {
 public:
  // Fails with "ipcName cannot be an empty string".
  static common::Result<std::unique_ptr<Client>> StartClient(const std::string& name,
                                                             std::optional<ClientSettings> settings = {});
  ~Client();

  // Re-dials unless connected (or a dial runs already).
  void Reconnect();
  void Close();

 private:
  Client(std::string name, ClientSettings settings);
  void connect();
  common::Result<Live> dial();
  void startReading(const Live& live);
  // Re-dials; `lost` when the read task saw the connection end (the status still says Connected).
  void reconnect(bool lost);
  void wakeUp() override;

  const std::string name_;
  const ClientSettings settings_;
  std::mutex dial_mutex_;  // held by the one dial under way
  std::mutex sleep_mutex_;
  std::condition_variable sleep_;
  std::atomic<bool> writing_ = false;  // the write task is started once, with the first connection
};

}  // namespace qv::ipc
