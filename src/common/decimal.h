#pragma once

#include <string_view>

#include "common/error.h"

namespace qv::common {

// The value of a decimal integer written as digits with an optional leading "-" and nothing
// around them; fails with "\"<text>\" is not a decimal integer" (out of range included).
Result<int> ParseDecimal(std::string_view text);

}  // namespace qv::common
