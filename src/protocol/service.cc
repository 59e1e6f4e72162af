/*
 * Tells network locations from local paths, and reads the service's keys from a parsed config
 * table.
 */
#include "protocol/service.h"

namespace qv::protocol {

bool IsNetworkLocation(std::string_view location) {
  return location.find("http://") != std::string_view::npos;
}

common::Status DecodeServiceKeys(const toml::table& root, ServiceKeys& keys) {
  auto server = common::FindTable(root, "", "server");
  if (!server) return std::unexpected(server.error());
  // A null table means the section is absent, and the defaults stay.
  if (*server != nullptr) {
    if (auto read = common::DecodeString(**server, "server", "ip", keys.ip); !read) return read;
    if (auto read = common::DecodeString(**server, "server", "port", keys.port); !read) return read;
  }
  auto aes = common::FindTable(root, "", "AES");
  if (!aes) return std::unexpected(aes.error());
  if (*aes != nullptr) return common::DecodeString(**aes, "AES", "key", keys.key);
  return {};
}

}  // namespace qv::protocol
