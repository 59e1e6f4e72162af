#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/program.h"
#include "support/temp_dir.h"

namespace qv::e2e {

// The real service laid out as it ships, in a folder of its own: the programs, the development
// seal provider with a fresh store holding the seal "demo", reached through the daemon as "dev"
// and through a child process as "dev-child", listening on a free port of 127.0.0.1.
class DevService {
 public:
  struct Options {
    std::string server_lines;  // TOML lines added to [server] (allowed_origins, for one)
    std::string key;           // the argument cipher's key; empty: the built-in one
    bool own_socket = false;   // the daemon's socket in the service's folder, not the default
    std::string seal_id = "demo";
    bool stalling_child = false;  // also "stall", a child provider whose seal list never comes
    // The store's certificates issued by a development root in root/, with a time-stamp
    // authority, and [verify] trusting that root: its signatures report "trusted".
    bool trusted_store = false;

    static Options OwnSocket(std::string seal_id) {
      Options options;
      options.own_socket = true;
      options.seal_id = std::move(seal_id);
      return options;
    }
    static Options Serving(std::string server_lines, std::string key) {
      Options options;
      options.server_lines = std::move(server_lines);
      options.key = std::move(key);
      return options;
    }
  };
  DevService() : DevService(Options{}) {}
  explicit DevService(const Options& options);
  // Stops the service as an operator does (SIGTERM); it must end within 10 s.
  ~DevService();

  // Stops the service with SIGTERM; answers its exit status (-1: still running after 10 s).
  int Stop();
  // Kills the service (SIGKILL), as a crash would, and starts it again from its folder.
  void KillAndRestart();
  std::string socket() const { return socket_; }
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return server_->pid(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  testing::TempDir& folder() { return folder_; }
  std::string File(const std::string& name) const { return folder_.File(name); }

 private:
  testing::TempDir folder_;
  uint16_t port_;
  std::string socket_;
  std::unique_ptr<testing::Program> server_;
  std::optional<int> exit_status_;
};

}  // namespace qv::e2e
