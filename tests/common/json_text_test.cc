#include "common/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qv::common {
namespace {

TEST(MarshalJson, CompactKeyOrderAndEscapes) {
  nlohmann::ordered_json value = {
      {"z", "<a&b>"}, {"a", "line\xe2\x80\xa8para\xe2\x80\xa9"}, {"n", nullptr}};
  EXPECT_EQ(MarshalJson(value),
            R"({"z":"\u003ca\u0026b\u003e","a":"line\u2028para\u2029","n":null})");
}

TEST(MarshalJson, ReplacesInvalidUtf8) {
  EXPECT_EQ(MarshalJson(nlohmann::ordered_json("a\xff")), "\"a\xef\xbf\xbd\"");
  EXPECT_EQ(MarshalJson(nlohmann::ordered_json("\xe7\xad\xbe")), "\"\xe7\xad\xbe\"");  // kept as is
}

}  // namespace
}  // namespace qv::common
