/*
 * Decodes config.toml into a Config that starts with its built-in defaults, then checks the values
 * that need it. InitConfig parses the file, has decode fill each known section, reads the trust
 * sources relative to the file's own folder, applies the port override, makes the daemon socket
 * path absolute and normalized, and finally rejects out-of-range sizes and counts. Every decoder
 * writes only the fields whose keys are present, so an absent section or key leaves its default in
 * place. Within decode, all() chains the decoders so that the first error ends the decoding.
 */
#include "server/config.h"

#include <filesystem>
#include <thread>

#include "common/toml_lookup.h"
#include "protocol/service.h"
#include "verify/trust.h"

namespace qv::server {

namespace {

using common::DecodeDuration;
using common::DecodeInteger;
using common::DecodeString;
using common::DecodeStringRows;
using common::DecodeStrings;
using common::Status;

// Runs each decoder in turn and stops at the first failure.
template <typename... Decoders>
Status all(Decoders&&... decoders) {
  // Status starts as success, and each decoder runs only while the status so far is success. For
  // three decoders where the second fails, the third is never called and the second's error is
  // returned.
  Status status;
  ((status = status ? decoders() : status), ...);
  return status;
}

Status decodeBase(const toml::table& table, Config::Base& base) {
  return all([&] { return DecodeInteger(table, "base", "max_proc", base.max_proc); },
             [&] { return DecodeInteger(table, "base", "digest_method", base.digest_method); },
             [&] {
               return DecodeInteger(table, "base", "digest_per_thread_record_num",
                                    base.digest_per_thread_record_num);
             });
}

// [server] ip and port and [AES] key come with the service keys, which clients read too.
Status decodeServer(const toml::table& table, Config::Server& server) {
  return all(
      [&] { return DecodeDuration(table, "server", "read_timeout", server.read_timeout); },
      [&] { return DecodeDuration(table, "server", "write_timeout", server.write_timeout); },
      [&] { return DecodeStrings(table, "server", "allowed_origins", server.allowed_origins); });
}

Status decodeOes(const toml::table& table, Config::Oes& oes) {
  // The socket is decoded before the provider tables, so an error here leaves both sets of
  // providers unread.
  if (auto decoded = DecodeString(table, "oes", "socket", oes.socket); !decoded) return decoded;
  // Each of the two subtables is looked up in turn. A lookup error ends decoding, while an absent
  // subtable is skipped and keeps its default rows. `where`, for example "oes.daemon", names the
  // subtable to DecodeStringRows.
  for (auto [name, rows] :
       {std::pair{"daemon", &oes.daemon}, std::pair{"subprocess", &oes.subprocess}}) {
    auto found = common::FindTable(table, "oes", name);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) continue;
    const std::string where = std::string("oes.") + name;
    if (auto decoded = DecodeStringRows(**found, where, "providers", rows->providers); !decoded) {
      return decoded;
    }
  }
  return {};
}

// Decodes every known section of `root` into `config`; unknown sections and keys are ignored.
Status decode(const toml::table& root, Config& config) {
  // The service keys are seeded with the current defaults, so keys missing from the file keep
  // them. They are decoded from the root, not from a named section, and are copied back
  // afterwards.
  protocol::ServiceKeys keys{config.server.ip, config.server.port, config.aes.key};
  if (auto decoded = protocol::DecodeServiceKeys(root, keys); !decoded) return decoded;
  config.server.ip = keys.ip;
  config.server.port = keys.port;
  config.aes.key = keys.key;
  // Looks up a top-level table by name. An absent section counts as success and leaves its
  // defaults; a lookup error is passed on.
  auto withSection = [&](std::string_view name, auto decodeInto) -> Status {
    auto found = common::FindTable(root, "", name);
    if (!found) return std::unexpected(found.error());
    return *found == nullptr ? Status{} : decodeInto(**found);
  };
  // Sections are decoded in this order, and the first section that fails stops the ones after it.
  return all(
      [&] {
        return withSection("base",
                           [&](const toml::table& t) { return decodeBase(t, config.base); });
      },
      [&] {
        return withSection("server",
                           [&](const toml::table& t) { return decodeServer(t, config.server); });
      },
      [&] {
        return withSection("log", [&](const toml::table& t) {
          return DecodeString(t, "log", "log_config_file", config.log.log_config_file);
        });
      },

      [&] {
        return withSection("oes", [&](const toml::table& t) { return decodeOes(t, config.oes); });
      },
      [&] {
        return withSection("documents", [&](const toml::table& t) {
          return all([&] { return DecodeStrings(t, "documents", "roots", config.documents.roots); },
                     [&] { return DecodeStrings(t, "documents", "hosts", config.documents.hosts); },
                     [&] {
                       return DecodeInteger(t, "documents", "max_entry_size",
                                            config.documents.max_entry_size);
                     },
                     [&] {
                       return DecodeInteger(t, "documents", "max_package_size",
                                            config.documents.max_package_size);
                     });
        });
      },
      [&] {
        return withSection("audit", [&](const toml::table& t) {
          return all(
              [&] { return DecodeString(t, "audit", "file", config.audit.file); },
              [&] { return DecodeInteger(t, "audit", "anchor_every", config.audit.anchor_every); },
              [&] { return DecodeInteger(t, "audit", "max_size", config.audit.max_size); });
        });
      });
}

}  // namespace

int Config::ProcessorLimit() const {
  // A positive max_proc is capped at 1024, so 4096 gives 1024. Zero or a negative value falls back
  // to hardware_concurrency, which may report 0; the max with 1 keeps the result at 1 or more.
  if (base.max_proc > 0) return static_cast<int>(std::min<int64_t>(base.max_proc, 1024));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Decoding comes first, so every check below sees the file's values merged over the defaults.
common::Result<Config> InitConfig(const std::string& path, const std::string& port_override) {
  auto root = common::ParseTomlFile(path);
  if (!root) return std::unexpected(root.error());
  Config config;
  if (auto decoded = decode(*root, config); !decoded) return std::unexpected(decoded.error());
  // The trust sources are files beside the configuration, wherever the service is started.
  const std::string folder =
      std::filesystem::absolute(path).lexically_normal().parent_path().string();
  if (auto decoded = verify::DecodeTrustSources(*root, folder, config.trust); !decoded)
    return std::unexpected(decoded.error());
  // The override is applied after decoding, so it wins over any port the file sets.
  if (!port_override.empty()) config.server.port = port_override;
  // An empty socket, whether set so in the file or left so by the default, is refused here.
  if (config.oes.socket.empty()) return common::Fail("[oes] socket must name a path");
  // The daemon and the pid file beside the socket are found by this path: make it one spelling.
  config.oes.socket = std::filesystem::absolute(config.oes.socket).lexically_normal().string();
  // Both limits must be at least 1 byte. The first one below 1 is named in the error, together
  // with its value.
  for (auto [name, value] : {std::pair{"max_entry_size", config.documents.max_entry_size},
                             std::pair{"max_package_size", config.documents.max_package_size}}) {
    if (value < 1) {
      return common::Fail(std::string("[documents] ") + name + " must be 1 or more, found " +
                          std::to_string(value));
    }
  }
  // An anchor_every of 0 is accepted, but max_size must be positive. The message reports both
  // values even when only one of them is out of range.
  if (config.audit.anchor_every < 0 || config.audit.max_size < 1) {
    return common::Fail("[audit] anchor_every must be 0 or more and max_size 1 or more, found " +
                        std::to_string(config.audit.anchor_every) + " and " +
                        std::to_string(config.audit.max_size));
  }
  if (config.base.digest_per_thread_record_num < 1) {
    return common::Fail("digest_per_thread_record_num must be 1 or more, found " +
                        std::to_string(config.base.digest_per_thread_record_num));
  }
  return config;
}

}  // namespace qv::server
