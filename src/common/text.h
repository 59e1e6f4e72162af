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

}  // namespace qv::common
