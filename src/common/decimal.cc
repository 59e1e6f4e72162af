/*
 * Parses a whole text as one int with std::from_chars.
 */
#include "common/decimal.h"

#include <charconv>

namespace qv::common {

Result<int> ParseDecimal(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, out-of-range values and any trailing character: "12a" stops at 'a' and
  // fails.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return Fail("\"" + std::string(text) + "\" is not a decimal integer");
  }
  return value;
}

}  // namespace qv::common
