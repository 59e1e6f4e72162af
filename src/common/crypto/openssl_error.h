#pragma once

#include <string_view>

#include "common/error.h"

namespace qv::crypto {

// The error for a failed OpenSSL call: "<what>: <OpenSSL's reason>". Drains OpenSSL's error queue.
common::Error OpenSslError(std::string_view what);

}  // namespace qv::crypto
