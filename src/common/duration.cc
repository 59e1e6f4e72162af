/*
 * Parses duration texts into signed nanosecond counts. Parse strips one sign and then reads
 * number-unit pairs: leadingInt takes the integer digits, leadingFraction the digits after a dot,
 * and unitNanoseconds the scale. The pairs add into an unsigned total capped at kLimit, and the
 * sign is applied last.
 */
#include "common/duration.h"

#include <optional>

namespace qv::common {

namespace {

// 2^63 is the size of the most negative int64; positive results stop one below it.
constexpr uint64_t kLimit = uint64_t{1} << 63;

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::unexpected<Error> invalid(std::string_view original) {
  return Fail("time: invalid duration " + quoted(original));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint64_t> unitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

// Consumes leading digits; nullopt on overflow past 2^63.
std::optional<uint64_t> leadingInt(std::string_view& text) {
  uint64_t value = 0;
  while (!text.empty() && isDigit(text.front())) {
    // Checked before multiplying, so value * 10 cannot wrap uint64.
    if (value > kLimit / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text.front() - '0');
    if (value > kLimit) return std::nullopt;
    text.remove_prefix(1);
  }
  return value;
}

// Consumes the digits of a fraction; digits past what fits are dropped, not an error.
void leadingFraction(std::string_view& text, uint64_t& value, double& scale) {
  bool overflow = false;
  while (!text.empty() && isDigit(text.front())) {
    if (!overflow) {
      // Once another digit could pass the limit, the rest of the fraction is consumed but ignored,
      // so scale stays matched to the digits kept.
      if (value > (kLimit - 1) / 10) {
        overflow = true;
      } else {
        value = value * 10 + static_cast<uint64_t>(text.front() - '0');
        scale *= 10;
      }
    }
    text.remove_prefix(1);
  }
}

}  // namespace

Result<Duration> Duration::Parse(std::string_view text) {
  const std::string_view original = text;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A bare "0", signed or not, needs no unit.
  if (text == "0") return Duration();
  if (text.empty()) return invalid(original);

  uint64_t total = 0;
  while (!text.empty()) {
    if (!(text.front() == '.' || isDigit(text.front()))) return invalid(original);
    const size_t before_integer = text.size();
    const auto integer = leadingInt(text);
    if (!integer) return invalid(original);
    const bool has_integer = before_integer != text.size();

    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!text.empty() && text.front() == '.') {
      text.remove_prefix(1);
      const size_t before_fraction = text.size();
      leadingFraction(text, fraction, scale);
      has_fraction = before_fraction != text.size();
    }
    // A dot with no digits on either side, as in ".s", is invalid, while ".5s" and "5.s" are
    // accepted.
    if (!has_integer && !has_fraction) return invalid(original);

    size_t unit_length = 0;
    // The unit runs to the next digit or dot, so "1m30s" yields "m", and the next round reads
    // "30s".
    while (unit_length < text.size() && text[unit_length] != '.' && !isDigit(text[unit_length])) {
      ++unit_length;
    }
    if (unit_length == 0) return Fail("time: missing unit in duration " + quoted(original));
    const std::string_view unit_text = text.substr(0, unit_length);
    text.remove_prefix(unit_length);
    const auto unit = unitNanoseconds(unit_text);
    if (!unit) {
      return Fail("time: unknown unit " + quoted(unit_text) + " in duration " + quoted(original));
    }

    if (*integer > kLimit / *unit) return invalid(original);
    uint64_t value = *integer * *unit;
    if (fraction > 0) {
      // For "1.5s": integer 1, fraction 5, scale 10, so 1 * 1e9 + 5 * (1e9 / 10) = 1'500'000'000
      // ns. The double product is truncated toward zero.
      value += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(*unit) / scale));
      if (value > kLimit) return invalid(original);
    }
    total += value;
    if (total > kLimit) return invalid(original);
  }
  // Negating through total - 1 lets total = 2^63 give -2^63 without overflowing int64. For total =
  // 0, from "-0s", the subtraction wraps, the cast gives -1, and the result is 0.
  if (negative) return Duration(std::chrono::nanoseconds(-static_cast<int64_t>(total - 1) - 1));
  // Positive totals stop at 2^63 - 1, the int64 maximum.
  if (total > kLimit - 1) return invalid(original);
  return Duration(std::chrono::nanoseconds(static_cast<int64_t>(total)));
}

Status Duration::UnmarshalText(std::string_view text) {
  auto parsed = Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  *this = *parsed;
  return {};
}

}  // namespace qv::common
