#pragma once

#include <string>
#include <string_view>

namespace qv::common {

// ASCII-only helpers: the names and keys they serve (entry names, TOML keys, provider ids, HTTP
// header values) are compared the same way everywhere in the system.
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
bool EqualFoldAscii(std::string_view a, std::string_view b);
std::string_view TrimSpace(std::string_view text);

// Lower-case hexadecimal form of `bytes`, two digits a byte.
std::string HexEncode(std::string_view bytes);

bool IsValidUtf8(std::string_view text);

// `text` as a log line shows it: whole up to `limit` bytes; beyond, its first half of `limit`
// and "...(N more bytes)", so that one line cannot roll the log files over.
std::string CutForLog(std::string_view text, size_t limit = 4096);

}  // namespace qv::common
