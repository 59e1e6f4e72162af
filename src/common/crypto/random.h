#pragma once

#include <cstddef>
#include <string>

#include "common/error.h"

namespace qv::crypto {

// `count` bytes from the cryptographic random source.
common::Result<std::string> RandomBytes(size_t count);

}  // namespace qv::crypto
