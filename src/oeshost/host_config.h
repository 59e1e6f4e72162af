#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace qv::oeshost {

inline constexpr char kVersion[] = "0.1.1";

// qv-oes's configuration, read from oes.toml once at start.
struct HostConfig {
  struct Log {
    std::string log_config_file;
  } log;
  struct Oes {
    // id, display name, library path, optional path for OES_SetPath
    std::vector<std::vector<std::string>> providers;
  } oes;
};

// Reads the TOML file at `path`; unknown keys are ignored.
common::Result<HostConfig> InitConfig(const std::string& path);

}  // namespace qv::oeshost
