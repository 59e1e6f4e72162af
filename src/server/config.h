#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audit/trail_settings.h"
#include "common/duration.h"
#include "common/error.h"
#include "protocol/argument_cipher.h"
#include "protocol/service.h"
#include "verify/trust.h"

namespace qv::server {

// The version the start banner reports: the project's, from the build.
inline constexpr char kVersion[] = QV_VERSION;

// The server's configuration, decoded from config.toml. Made once at start-up, before any other
// task exists, and only read afterwards. Fields are spelled as their keys; every field holds its
// built-in default until the file sets it.
struct Config {
  struct Base {
    int64_t max_proc = 0;  // 0: the number of processors
    int64_t digest_method = 0;
    int64_t digest_per_thread_record_num = 30;
  } base;
  struct Server {
    std::string ip = "0.0.0.0";
    std::string port = "99";
    common::Duration read_timeout{std::chrono::seconds(600)};
    common::Duration write_timeout{std::chrono::seconds(600)};
    // Origins whose pages may call the service; empty or holding "*": any origin.
    std::vector<std::string> allowed_origins;
  } server;
  struct Log {
    std::string log_config_file = "log_linux.xml";
  } log;
  struct Aes {
    std::string key = protocol::kDefaultArgumentKey;
  } aes;
  struct ProviderRows {
    std::vector<std::vector<std::string>> providers;
  };
  struct Oes {
    ProviderRows daemon;
    ProviderRows subprocess;
    std::string socket = protocol::kDefaultDaemonSocket;  // the daemon's socket
  } oes;
  struct Documents {
    std::vector<std::string> roots;  // folders local documents must lie in; empty: anywhere
    std::vector<std::string> hosts;  // "host" or "host:port" of network documents; empty: any
    int64_t max_entry_size = int64_t{256} << 20;  // bytes one entry may inflate to
    int64_t max_package_size = int64_t{1} << 30;  // bytes all entries together may inflate to
  } documents;
  // [verify]: what the signature report trusts; none by default, so no signature is more than
  // intact.
  verify::TrustSources trust;
  // [audit]: the record of every signing.
  audit::TrailSettings audit;

  // The processor limit in force: max_proc when positive, else the number of processors.
  int ProcessorLimit() const;
};

// Builds a Config with the defaults, decodes the TOML file at `path` (relative to the working
// directory) into it and then, when `port_override` is not empty, replaces the port by it.
// Fails with the file's read or decode error, or when digest_per_thread_record_num is below 1.
common::Result<Config> InitConfig(const std::string& path, const std::string& port_override);

}  // namespace qv::server
