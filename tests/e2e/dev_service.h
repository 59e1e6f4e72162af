#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/program.h"
#include "support/temp_dir.h"

namespace qv::e2e {

// The real service laid out as it ships, in a folder of its own: the programs, the development
// seal provider with a fresh store holding the seal "demo", reached through the daemon as "dev"
// and through a child process as "dev-child", listening on a free port of 127.0.0.1.
class DevService {
 public:
  // `server_lines`: TOML lines added to the [server] section (allowed_origins, for one);
  // `key`: the argument cipher's key, the built-in one when empty.
  explicit DevService(const std::string& server_lines = "", const std::string& key = "");
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  testing::TempDir& folder() { return folder_; }
  std::string File(const std::string& name) const { return folder_.File(name); }

 private:
  testing::TempDir folder_;
  uint16_t port_;
  std::unique_ptr<testing::Program> server_;
};

}  // namespace qv::e2e
