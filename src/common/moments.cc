/*
 * Turns time texts into UTC seconds. Each public parser reduces the forms it accepts to fourteen
 * digits, YYYYMMDDhhmmss, and fromDigits checks the fields and converts them with timegm.
 */
#include "common/moments.h"

#include <algorithm>

namespace qv::common {

namespace {

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The moment of fourteen digits YYYYMMDDhhmmss, checked for a real calendar moment.
std::optional<time_t> fromDigits(std::string_view digits) {
  if (digits.size() != 14 || !allDigits(digits)) return std::nullopt;
  std::tm parts{};
  parts.tm_year = number(digits.substr(0, 4)) - 1900;
  parts.tm_mon = number(digits.substr(4, 2)) - 1;
  parts.tm_mday = number(digits.substr(6, 2));
  parts.tm_hour = number(digits.substr(8, 2));
  parts.tm_min = number(digits.substr(10, 2));
  parts.tm_sec = number(digits.substr(12, 2));
  // Seconds up to 60 admit a leap second, which timegm carries into the next minute.
  if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
      parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60) {
    return std::nullopt;
  }
  const int day = parts.tm_mday;
  const time_t moment = timegm(&parts);
  // timegm moves an impossible day into the next month: "20230230…" becomes 2 March, and the
  // changed day rejects it.
  if (parts.tm_mday != day) return std::nullopt;  // a day its month does not have
  return moment;
}

// `text` without a trailing fraction (".123") and Z, when `zone` may be left out.
std::string_view withoutFractionAndZone(std::string_view text, bool zone_required) {
  if (!text.empty() && text.back() == 'Z') {
    text.remove_suffix(1);
  } else if (zone_required) {
    // The empty view returned on failure is rejected by fromDigits, which needs exactly fourteen
    // digits.
    return {};
  }
  if (const size_t dot = text.find('.'); dot != std::string_view::npos) {
    // A dot must be followed by at least one digit, so a text ending in "07." fails.
    if (!allDigits(text.substr(dot + 1))) return {};
    text = text.substr(0, dot);
  }
  return text;
}

}  // namespace

std::optional<time_t> ParseAsn1Time(std::string_view text) {
  if (text.size() == 13 && text.back() == 'Z' && allDigits(text.substr(0, 12))) {
    const int year = number(text.substr(0, 2));
    // The two-digit year picks the century: "49…Z" means 2049 and "50…Z" means 1950.
    return fromDigits(std::string(year < 50 ? "20" : "19") + std::string(text.substr(0, 12)));
  }
  return fromDigits(withoutFractionAndZone(text, true));
}

std::optional<time_t> ParseDocumentTime(std::string_view text) {
  std::string digits;
  // Dashes, colons, spaces and T are dropped wherever they appear, so "2024-08-11T10:06:07" yields
  // 20240811100607.
  for (char c : withoutFractionAndZone(text, false)) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c != '-' && c != ':' && c != ' ' && c != 'T') {
      return std::nullopt;
    }
  }
  return fromDigits(digits);
}

}  // namespace qv::common
