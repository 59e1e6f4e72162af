#pragma once

#include <string>

#include "common/error.h"

namespace qv::oes {

// A new path <home>/qv_signature_server/<32 hex>.<suffix>; the folder is made (0700: only the
// server's user, who also runs the daemon, reaches the command files), the file is not. Logs
// "get home path error(%v)" or "create temp file directory error(%v)" on failure.
common::Result<std::string> makeTempFilePath(const std::string& suffix);

// The sibling path whose file name has everything from its first dot on replaced by "."+suffix.
std::string replaceFileSuffix(const std::string& path, const std::string& suffix);

// The mode of the command files the server writes.
inline constexpr int kTempFileMode = 0600;

}  // namespace qv::oes
