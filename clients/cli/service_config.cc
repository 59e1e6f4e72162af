/*
 * Finds the one configuration file the CLI reads and derives three things from it: the service
 * endpoint, the verification trust anchors and the audit trail's path. Command-line options
 * replace or add to what the file says. Each Find function calls configurationPath itself, so the
 * file is located and parsed again on every call. A read or decode error comes back prefixed with
 * the file's path.
 */
#include "cli/service_config.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "audit/trail_settings.h"
#include "common/application_dir.h"
#include "common/files.h"
#include "common/toml_lookup.h"
#include "protocol/argument_cipher.h"
#include "protocol/service.h"

namespace qv::cli {

namespace {

constexpr char kDefaultUrl[] = "http://127.0.0.1:8099";

// The search stops at the first candidate. --config is returned without checking that the file
// exists, so a missing file surfaces later as a parse error. An empty XDG_CONFIG_HOME or HOME
// counts as unset. HOME is used only when XDG_CONFIG_HOME is unset or empty; a set XDG_CONFIG_HOME
// whose folder lacks the file does not fall back to HOME.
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

}  // namespace

common::Result<verify::TrustSources> FindTrustSources(const Options& options) {
  verify::TrustSources sources;
  if (auto path = configurationPath(options)) {
    auto root = common::ParseTomlFile(*path);
    // The folder is made absolute so relative anchor paths resolve against the configuration's
    // location, not the working directory: "conf/config.toml" read from /srv gives /srv/conf.
    const std::string folder =
        std::filesystem::absolute(*path).lexically_normal().parent_path().string();
    // A parse failure is wrapped as a Status so that it leaves through the same path-prefixed
    // failure as a decode error.
    auto read = root ? verify::DecodeTrustSources(*root, folder, sources)
                     : common::Status(std::unexpected(root.error()));
    if (!read) return common::Fail(*path + ": " + read.error().text);
  }
  // Each --trust path is appended to all three anchor lists, after any the configuration gave.
  for (const auto& path : options.Values("trust")) {
    for (auto* anchors :
         {&sources.signer_anchors, &sources.seal_maker_anchors, &sources.timestamp_anchors}) {
      anchors->push_back(path);
    }
  }
  return sources;
}

common::Result<std::string> FindAuditTrail(const Options& options) {
  std::string file = audit::TrailSettings{}.file;
  if (options.Has("trail")) {
    file = options.Value("trail");
  } else if (auto path = configurationPath(options)) {
    auto root = common::ParseTomlFile(*path);
    if (!root) return common::Fail(*path + ": " + root.error().text);
    auto section = common::FindTable(*root, "", "audit");
    if (!section) return common::Fail(*path + ": " + section.error().text);
    // A null table means the file has no [audit] section, and the default file stands.
    if (*section != nullptr) {
      if (auto decoded = common::DecodeString(**section, "audit", "file", file); !decoded) {
        return common::Fail(*path + ": " + decoded.error().text);
      }
    }
    // An empty [audit] file counts as the trail being turned off; with no configuration at all,
    // the default is used.
    if (file.empty()) return common::Fail(*path + " turns the audit trail off ([audit] file)");
  }
  if (file.empty()) return common::Fail("--trail names no file");
  // Only a relative path from the configuration or the default is rebased: "audit/seals.jsonl"
  // beside /opt/qv/bin/qv-sign becomes /opt/qv/bin/audit/seals.jsonl. A relative --trail is left
  // to the working directory.
  if (!file.starts_with('/') && !options.Has("trail")) {
    auto directory = common::ApplicationDirectory();
    if (!directory) return std::unexpected(directory.error());
    file = *directory + "/" + file;
  }
  return file;
}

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
    auto root = common::ParseTomlFile(*path);
    protocol::ServiceKeys keys;  // the service's own defaults for what the file leaves out
    auto read = root ? protocol::DecodeServiceKeys(*root, keys)
                     : common::Status(std::unexpected(root.error()));
    if (!read) return common::Fail(*path + ": " + read.error().text);
    // Once a configuration exists, the whole endpoint comes from it, so kDefaultUrl no longer
    // applies.
    endpoint = {LocalServiceUrl(keys.ip, keys.port), keys.key};
  }
  // These override either source. Because Value returns whatever was given, "--key=" sets an empty
  // key.
  endpoint.url = options.Value("server", endpoint.url);
  endpoint.key = options.Value("key", endpoint.key);
  return endpoint;
}

}  // namespace qv::cli
