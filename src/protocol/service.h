#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/toml_lookup.h"
#include "protocol/argument_cipher.h"

// What a client needs to know of the service, and the service of itself, in one place.
namespace qv::protocol {

// The socket a daemon serves when none is configured.
inline constexpr char kDefaultDaemonSocket[] = "/tmp/qv-oes.sock";

// True when `location` names a network document rather than a local path: it contains "http://"
// anywhere.
bool IsNetworkLocation(std::string_view location);

// The keys of config.toml that tell where the service listens and how its arguments are
// enciphered, with the service's own defaults.
struct ServiceKeys {
  std::string ip = "0.0.0.0";
  std::string port = "99";
  std::string key = kDefaultArgumentKey;
};

// Decodes [server] ip and port and [AES] key from `root` into `keys`; a key the file leaves out
// keeps its value. Sections and keys match exactly first, then without regard to case.
common::Status DecodeServiceKeys(const toml::table& root, ServiceKeys& keys);

}  // namespace qv::protocol
