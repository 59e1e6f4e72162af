#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::common {

// A signed count of nanoseconds, written in configuration files as a duration text: one or more
// decimal numbers, each with an optional fraction and a unit (ns, us, µs, ms, s, m, h), the whole
// with an optional sign, such as "600s", "10m" or "1m30s". "0" alone needs no unit.
class Duration {
 public:
  constexpr Duration() = default;
  constexpr explicit Duration(std::chrono::nanoseconds count) : nanoseconds_(count.count()) {}

  // Fails with `time: invalid duration "x"`, `time: missing unit in duration "x"` or
  // `time: unknown unit "u" in duration "x"`.
  static Result<Duration> Parse(std::string_view text);

  // Parses `text` into this value; on failure the value is unchanged.
  Status UnmarshalText(std::string_view text);

  constexpr int64_t Nanoseconds() const { return nanoseconds_; }
  constexpr std::chrono::nanoseconds Chrono() const {
    return std::chrono::nanoseconds(nanoseconds_);
  }
  friend constexpr bool operator==(Duration, Duration) = default;

 private:
  int64_t nanoseconds_ = 0;
};

}  // namespace qv::common
