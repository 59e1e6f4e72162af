#pragma once

#include <string>

#include "common/error.h"

namespace qv::common {

// 16 bytes from the cryptographic random source as 32 lower-case hexadecimal digits.
Result<std::string> RandomHexId();

// A random version 4 UUID as 32 lower-case hexadecimal digits, without hyphens.
Result<std::string> NewUuidHex();

}  // namespace qv::common
