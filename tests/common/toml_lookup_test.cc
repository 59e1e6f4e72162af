/*
 * Tests FindKey and the Decode helpers from common/toml_lookup.h on toml++ tables. Lookup prefers
 * a key spelled exactly and otherwise falls back to a case-insensitive match. The decoders put the
 * table path and the key into their error text and leave the target unchanged on a wrong type. An
 * absent key counts as success.
 */
#include "common/toml_lookup.h"

#include <gtest/gtest.h>

namespace qv::common {
namespace {

// Parses test TOML, recording a failure if it does not parse.
toml::table parse(std::string_view text) {
  auto parsed = toml::parse(text);
  EXPECT_TRUE(parsed.succeeded());
  return std::move(parsed).table();
}

TEST(TomlLookup, ExactMatchFirstThenCaseInsensitive) {
  const toml::table table = parse("Key = 1\nkey = 2\nOTHER = 3\n");
  // Both Key and key exist, and each exact spelling wins; "other" finds OTHER only by ignoring
  // case.
  EXPECT_EQ(FindKey(table, "key")->value<int64_t>(), 2);
  EXPECT_EQ(FindKey(table, "Key")->value<int64_t>(), 1);
  EXPECT_EQ(FindKey(table, "other")->value<int64_t>(), 3);
  EXPECT_EQ(FindKey(table, "missing"), nullptr);
}

TEST(TomlLookup, DecodersNameTheKeyOnAWrongType) {
  const toml::table table = parse("s = 1\nd = \"30\"\nn = \"x\"\nrows = [[\"a\", 1]]\n");
  std::string text = "unchanged";
  auto s = DecodeString(table, "server", "s", text);
  ASSERT_FALSE(s.has_value());
  // The table path and key are joined with a dot, and the text names the expected and found types.
  EXPECT_EQ(s.error().text, "toml: key \"server.s\": expected a string, found an integer");
  EXPECT_EQ(text, "unchanged");

  Duration duration;
  auto d = DecodeDuration(table, "server", "d", duration);
  ASSERT_FALSE(d.has_value());
  // The duration parser's own refusal is carried after the key prefix.
  EXPECT_EQ(d.error().text, "toml: key \"server.d\": time: missing unit in duration \"30\"");

  int64_t number = 5;
  EXPECT_FALSE(DecodeInteger(table, "base", "n", number).has_value());
  // An absent key is a success that leaves number at 5.
  EXPECT_TRUE(DecodeInteger(table, "base", "absent", number).has_value());
  EXPECT_EQ(number, 5);

  std::vector<std::vector<std::string>> rows;
  // rows holds an integer cell, so decoding it as rows of strings fails.
  EXPECT_FALSE(DecodeStringRows(table, "oes.daemon", "rows", rows).has_value());
}

}  // namespace
}  // namespace qv::common
