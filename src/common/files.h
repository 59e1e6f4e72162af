#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::common {

// True when `path` is a directory; false when it is something else or cannot be examined.
bool IsDirExists(const std::string& path);

// True when `path` exists at all (a directory counts).
bool IsFileExists(const std::string& path);

// Creates `path` with all missing parents, then sets its permission bits to `mode` once more so
// that the process's file-creation mask does not narrow them. An existing directory is left alone.
// Fails with "创建目录<path>失败, 原因: <cause>".
Status CreateDirIfNotExists(const std::string& path, mode_t mode = 0777);

// Copies `source` to `destination` (created with `mode`, or truncated); returns the bytes copied.
Result<uint64_t> CopyFile(const std::string& source, const std::string& destination,
                          mode_t mode = 0666);

// The whole content of a file.
Result<std::string> ReadAll(const std::string& path);

// Writes `bytes` as the whole file, created with `mode` or truncated.
// Fails with "写文件<path>失败, 原因: <cause>".
Status WriteFile(const std::string& path, std::string_view bytes, mode_t mode = 0666);

// As WriteFile, but readers of `path` see nothing or the whole content: the bytes go to a
// temporary file in the same folder, which is then renamed over `path`. Fails with
// "写文件<path>失败, 原因: <cause>".
Status WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0666);

// True when the file begins with the ZIP local-file-header signature 50 4B 03 04.
bool IsZip(const std::string& path);

// The current user's home directory: the user database, else $HOME, else the shell's ~$USER.
// Fails with "blank output when reading home directory" when all of them come up empty.
Result<std::string> Home();

}  // namespace qv::common
