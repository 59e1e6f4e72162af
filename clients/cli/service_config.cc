#include "cli/service_config.h"

#include <cstdlib>
#include <optional>

#include "common/application_dir.h"
#include "common/files.h"
#include "common/toml_lookup.h"
#include "protocol/argument_cipher.h"

namespace qv::cli {

namespace {

constexpr char kDefaultUrl[] = "http://127.0.0.1:8099";

std::optional<std::string> configurationPath(const Options& options) {
  if (options.Has("config")) return options.Value("config");
  if (auto directory = common::ApplicationDirectory()) {
    const std::string beside = *directory + "/config.toml";
    if (common::IsFileExists(beside)) return beside;
  }
  std::string user_folder;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    user_folder = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    user_folder = std::string(home) + "/.config";
  }
  if (!user_folder.empty()) {
    const std::string users = user_folder + "/qv-signature/config.toml";
    if (common::IsFileExists(users)) return users;
  }
  return std::nullopt;
}

// What qv-sign needs of the service's configuration: [server] ip and port, [AES] key, each keeping
// the given value when the file does not set it. Keys match as the service matches them.
common::Status readServiceKeys(const std::string& path, std::string& ip, std::string& port,
                               std::string& key) {
  auto root = common::ParseTomlFile(path);
  if (!root) return std::unexpected(root.error());
  if (const toml::node* server = common::FindKey(*root, "server");
      server != nullptr && server->is_table()) {
    if (auto read = common::DecodeString(*server->as_table(), "server", "ip", ip); !read)
      return read;
    if (auto read = common::DecodeString(*server->as_table(), "server", "port", port); !read)
      return read;
  }
  if (const toml::node* aes = common::FindKey(*root, "AES"); aes != nullptr && aes->is_table()) {
    if (auto read = common::DecodeString(*aes->as_table(), "AES", "key", key); !read) return read;
  }
  return {};
}

}  // namespace

std::string LocalServiceUrl(const std::string& ip, const std::string& port) {
  std::string host = ip;
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::" || host == "[::]") host = "[::1]";
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  return "http://" + host + ":" + port;
}

common::Result<ServiceEndpoint> FindService(const Options& options) {
  ServiceEndpoint endpoint{kDefaultUrl, protocol::kDefaultArgumentKey};
  if (auto path = configurationPath(options)) {
    // The service's own defaults for what the file leaves out.
    std::string ip = "0.0.0.0", port = "99", key = protocol::kDefaultArgumentKey;
    if (auto read = readServiceKeys(*path, ip, port, key); !read)
      return common::Fail(*path + ": " + read.error().text);
    endpoint = {LocalServiceUrl(ip, port), key};
  }
  endpoint.url = options.Value("server", endpoint.url);
  endpoint.key = options.Value("key", endpoint.key);
  return endpoint;
}

}  // namespace qv::cli
