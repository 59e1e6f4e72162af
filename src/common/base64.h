#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::common {

// Base64 with the standard alphabet and "=" padding.
std::string Base64Encode(std::string_view bytes);

// Decodes padded standard Base64; carriage returns and line feeds anywhere in `text` are skipped.
// Fails with "illegal base64 data at input byte N", N the offset of the first bad character.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace qv::common
