#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Moments as certificates, seals and documents write them.
namespace qv::common {

// YYYYMMDDhhmmssZ, the form of a GeneralizedTime without fraction. Inline: src/common/crypto,
// which the rest of common builds on, uses it too.
inline std::string GeneralizedTimeText(time_t moment) {
  std::tm utc{};
  gmtime_r(&moment, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
  return text;
}

// The moment of an ASN.1 time text: a GeneralizedTime (YYYYMMDDhhmmss, an optional fraction,
// then Z) or a UTCTime (YYMMDDhhmmssZ, years 50-99 in the 1900s). Nothing for anything else.
std::optional<time_t> ParseAsn1Time(std::string_view text);

// The moment a document's SignatureDateTime names, read as liberally as producers write it:
// "2024-08-11 10:06:07", "2024-08-11T10:06:07", "20240811100607", each with an optional fraction
// and an optional Z. A text without a zone is taken as if it were UTC: callers compare it with a
// tolerance of a day.
std::optional<time_t> ParseDocumentTime(std::string_view text);

}  // namespace qv::common
