#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "protocol/records.h"

namespace qv::oes {

// A new path <home>/qv_signature_server/<32 hex>.<suffix>; the folder is made (0700: only the
// server's user, who also runs the daemon, reaches the command files), the file is not. Logs
// "get home path error(%v)" or "create temp file directory error(%v)" on failure.
common::Result<std::string> makeTempFilePath(const std::string& suffix);

// The sibling path whose file name has everything from its first dot on replaced by "."+suffix.
std::string replaceFileSuffix(const std::string& path, const std::string& suffix);

// The mode of the command files the server writes.
inline constexpr int kTempFileMode = 0600;

// Stages the bytes a digest command reads: a new command file of `suffix` holding `data`, whose
// path is answered (the caller removes it). `location` names the data in the log line. Logs "make
// digest file path error(%v)" or "write digest file loc(%v) error(%v)" on failure.
common::Result<std::string> StageDigestData(std::string_view data, std::string_view location,
                                            const std::string& suffix);

// The base information a command answered; logs "unmarshal oes base info error(%v)
// baseInfoData(%v)" when it does not decode.
common::Result<protocol::OESBaseInfo> DecodeBaseInfo(const std::string& content);

}  // namespace qv::oes
