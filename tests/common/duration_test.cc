/*
 * Checks Duration::Parse, which reads an optional sign then one or more decimal numbers, each
 * followed by a unit, into a signed 64-bit count of nanoseconds. The tests probe both ends of
 * int64_t and the exact text of every refusal. UnmarshalText wraps Parse and changes the held
 * value only on success.
 */
#include "common/duration.h"

#include <gtest/gtest.h>

namespace qv::common {
namespace {

using std::chrono::nanoseconds;

TEST(Duration, ParsesTheDurationSyntax) {
  const struct {
    std::string text;
    int64_t nanoseconds;
  } kCases[] = {
      {"0", 0},
      {"600s", 600'000'000'000},
      {"10m", 600'000'000'000},
      {"1m30s", 90'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"-2ms", -2'000'000},
      {"+3us", 3'000},
      {"4\xc2\xb5s", 4'000},
      {".5s", 500'000'000},
      {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
  };
  // Units add up and fractions scale by their unit: "1m30s" is 60 s + 30 s = 90'000'000'000 ns,
  // and "1.5h" is 1.5 * 3600 s = 5'400'000'000'000 ns.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto parsed = Duration::Parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    EXPECT_EQ(parsed->Nanoseconds(), c.nanoseconds);
  }
}

TEST(Duration, RefusesTextsWithTheirOwnReasons) {
  const struct {
    std::string text, error;
  } kCases[] = {
      {"", R"(time: invalid duration "")"},
      {"30", R"(time: missing unit in duration "30")"},
      {"3x", R"(time: unknown unit "x" in duration "3x")"},
      {"s", R"(time: invalid duration "s")"},
      {".s", R"(time: invalid duration ".s")"},
      {"-", R"(time: invalid duration "-")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
  };
  // A bare number other than 0 needs a unit. "9223372036854775808ns" is one past INT64_MAX, and
  // "3000000h" is 3e6 * 3.6e12 ns = 1.08e19, which is too large; both get the generic invalid
  // text.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto parsed = Duration::Parse(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text, c.error);
  }
}

TEST(Duration, UnmarshalTextKeepsTheValueOnFailure) {
  Duration value(nanoseconds(7));
  // "12" lacks a unit, so the call fails and the earlier 7 ns stay in place.
  EXPECT_FALSE(value.UnmarshalText("12").has_value());
  EXPECT_EQ(value.Nanoseconds(), 7);
  EXPECT_TRUE(value.UnmarshalText("30s").has_value());
  EXPECT_EQ(value.Nanoseconds(), 30'000'000'000);
}

}  // namespace
}  // namespace qv::common
