#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace qv::common {

// The compact JSON text of `value` as our peers expect it: no white space, keys in the order the
// value holds them, the characters <, > and & written as \u003c, \u003e and \u0026, U+2028 and
// U+2029 as \u2028 and \u2029, and invalid UTF-8 replaced by U+FFFD.
std::string MarshalJson(const nlohmann::ordered_json& value);

}  // namespace qv::common
