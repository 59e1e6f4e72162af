/*
 * Calls RandomHexId and NewUuidHex 100 times each. Every id must be 32 lowercase hex digits, and
 * all 100 ids must be distinct. Each uuid must carry 4 as its 13th digit and one of 8, 9, a, b as
 * its 17th, the layout of a random version 4 UUID written without hyphens.
 */
#include "common/random_id.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace qv::common {
namespace {

TEST(RandomId, ThirtyTwoLowerHexDigitsAndUnique) {
  static const std::regex kHex("^[0-9a-f]{32}$");
  static const std::regex kUuid4("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = RandomHexId().value();
    const std::string uuid = NewUuidHex().value();
    EXPECT_TRUE(std::regex_match(id, kHex)) << id;
    EXPECT_TRUE(std::regex_match(uuid, kUuid4)) << uuid;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace qv::common
