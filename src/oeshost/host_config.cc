/*
 * Builds a HostConfig from a TOML file. The "log" and "oes" tables are each optional: a missing
 * key, or one that is not a table, leaves the defaults in place.
 */
#include "oeshost/host_config.h"

#include "common/toml_lookup.h"

namespace qv::oeshost {

common::Result<HostConfig> InitConfig(const std::string& path) {
  auto root = common::ParseTomlFile(path);
  if (!root) return std::unexpected(root.error());
  HostConfig config;
  if (const toml::node* log = common::FindKey(*root, "log"); log && log->is_table()) {
    auto decoded = common::DecodeString(*log->as_table(), "log", "log_config_file",
                                        config.log.log_config_file);
    // A table that is present but holds a bad value fails the whole load instead of being skipped.
    if (!decoded) return std::unexpected(decoded.error());
  }
  if (const toml::node* oes = common::FindKey(*root, "oes"); oes && oes->is_table()) {
    auto decoded =
        common::DecodeStringRows(*oes->as_table(), "oes", "providers", config.oes.providers);
    // The providers rows follow the same rule: a malformed entry fails the load.
    if (!decoded) return std::unexpected(decoded.error());
  }
  return config;
}

}  // namespace qv::oeshost
