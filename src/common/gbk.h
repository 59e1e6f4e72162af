#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::common {

// GBK bytes to UTF-8. A byte sequence that is not GBK becomes U+FFFD, as decoders do; the
// conversion fails only when no converter is available.
Result<std::string> ConvertGBKToUtf8(std::string_view gbk);

// UTF-8 text to its GBK bytes. Fails with "encoding: rune not supported by encoding." when the
// text is not valid UTF-8 or holds a character GBK cannot represent.
Result<std::string> ConvertUtf8ToGBK(std::string_view utf8);

}  // namespace qv::common
