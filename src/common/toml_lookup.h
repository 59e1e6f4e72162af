#pragma once

// toml++ is used header-only and without exceptions (see the top-level CMakeLists.txt); include it
// only through this header so that every translation unit sees the same settings.
#include <toml++/toml.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/duration.h"
#include "common/error.h"

namespace qv::common {

// The value under `key` in `table`: the key matched exactly first and, failing that, without
// regard to ASCII case. Null when absent.
const toml::node* FindKey(const toml::table& table, std::string_view key);

// The sub-table `name` of `parent` (matched as FindKey does); null when absent. A key of that name
// that is not a table fails with "toml: key \"<where>.<name>\": expected a table".
Result<const toml::table*> FindTable(const toml::table& parent, std::string_view where,
                                     std::string_view name);

// Reads a TOML file; fails with the reader's error or "toml: <file>:<line>:<column>: <reason>".
Result<toml::table> ParseTomlFile(const std::string& path);

// Decoders for the value kinds our configuration records hold. Each leaves `target` unchanged
// when the key is absent and fails with a text naming the dotted key when the value has the wrong
// type. `where` is the dotted name of the table, such as "server".
Status DecodeString(const toml::table& table, std::string_view where, std::string_view key,
                    std::string& target);
Status DecodeInteger(const toml::table& table, std::string_view where, std::string_view key,
                     int64_t& target);
Status DecodeDuration(const toml::table& table, std::string_view where, std::string_view key,
                      Duration& target);
Status DecodeStrings(const toml::table& table, std::string_view where, std::string_view key,
                     std::vector<std::string>& target);
Status DecodeStringRows(const toml::table& table, std::string_view where, std::string_view key,
                        std::vector<std::vector<std::string>>& target);

}  // namespace qv::common
