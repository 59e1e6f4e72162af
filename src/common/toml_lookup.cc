/*
 * Reads TOML files with toml++ and decodes configuration values from their tables. Every lookup
 * goes through FindKey, which prefers an exact key and falls back to an ASCII case-insensitive
 * one, and every decoder treats an absent key as success, writing `target` only after the whole
 * value has the right type. Errors name the dotted key, built from `where` and the key, and say
 * what was expected and what was found.
 */
#include "common/toml_lookup.h"

#include "common/files.h"
#include "common/text.h"

namespace qv::common {

namespace {

// Example: ("server", "port") gives "server.port"; an empty `where` gives just "port" for
// top-level keys.
std::string dotted(std::string_view where, std::string_view key) {
  return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}

// Names the found type for error texts; every remaining node type falls to the default.
std::string kindOf(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    default:
      return "a date or time";
  }
}

// Example: a number under server.name gives: toml: key "server.name": expected a string, found an
// integer.
std::unexpected<Error> wrongType(std::string_view where, std::string_view key,
                                 const toml::node& node, std::string_view wanted) {
  return Fail("toml: key \"" + dotted(where, key) + "\": expected " + std::string(wanted) +
              ", found " + kindOf(node));
}

}  // namespace

// When a table holds both an exact and a case-folded match, the exact key wins; among several
// case-folded matches the first in the table's iteration order is taken.
const toml::node* FindKey(const toml::table& table, std::string_view key) {
  if (const toml::node* exact = table.get(key)) return exact;
  for (const auto& [name, node] : table) {
    if (EqualFoldAscii(name.str(), key)) return &node;
  }
  return nullptr;
}

Result<const toml::table*> FindTable(const toml::table& parent, std::string_view where,
                                     std::string_view name) {
  const toml::node* node = FindKey(parent, name);
  // Absence is success with a null pointer, so callers can tell a missing table from a malformed
  // one.
  if (node == nullptr) return nullptr;
  if (const toml::table* table = node->as_table()) return table;
  return Fail("toml: key \"" + dotted(where, name) + "\": expected a table");
}

Result<toml::table> ParseTomlFile(const std::string& path) {
  auto content = ReadAll(path);
  if (!content) return std::unexpected(content.error());
  // Without exceptions, toml::parse reports failure in its result; the path is passed so the error
  // carries the file's line and column.
  toml::parse_result parsed = toml::parse(*content, path);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return Fail("toml: " + path + ":" + std::to_string(error.source().begin.line) + ":" +
                std::to_string(error.source().begin.column) + ": " +
                std::string(error.description()));
  }
  return std::move(parsed).table();
}

Status DecodeString(const toml::table& table, std::string_view where, std::string_view key,
                    std::string& target) {
  const toml::node* node = FindKey(table, key);
  if (node == nullptr) return {};
  const auto* text = node->as_string();
  if (text == nullptr) return wrongType(where, key, *node, "a string");
  target = text->get();
  return {};
}

Status DecodeInteger(const toml::table& table, std::string_view where, std::string_view key,
                     int64_t& target) {
  const toml::node* node = FindKey(table, key);
  if (node == nullptr) return {};
  const auto* number = node->as_integer();
  if (number == nullptr) return wrongType(where, key, *node, "an integer");
  target = number->get();
  return {};
}

Status DecodeDuration(const toml::table& table, std::string_view where, std::string_view key,
                      Duration& target) {
  const toml::node* node = FindKey(table, key);
  if (node == nullptr) return {};
  const auto* text = node->as_string();
  if (text == nullptr) return wrongType(where, key, *node, "a duration string such as \"600s\"");
  // Duration parses the text itself; its error text is prefixed with the dotted key.
  if (auto parsed = target.UnmarshalText(text->get()); !parsed) {
    return Fail("toml: key \"" + dotted(where, key) + "\": " + parsed.error().text);
  }
  return {};
}

namespace {

// The strings of `node`, which must be an array of strings; `what` names the array's kind in
// the error text.
Result<std::vector<std::string>> stringsOf(const toml::node& node, std::string_view where,
                                           std::string_view key, std::string_view what) {
  const auto* items = node.as_array();
  if (items == nullptr) return wrongType(where, key, node, what);
  std::vector<std::string> strings;
  for (const toml::node& item : *items) {
    const auto* text = item.as_string();
    // The first non-string element fails, naming the array's key rather than the element's
    // position.
    if (text == nullptr) return wrongType(where, key, item, "a string");
    strings.push_back(text->get());
  }
  return strings;
}

}  // namespace

Status DecodeStrings(const toml::table& table, std::string_view where, std::string_view key,
                     std::vector<std::string>& target) {
  const toml::node* node = FindKey(table, key);
  if (node == nullptr) return {};
  auto strings = stringsOf(*node, where, key, "an array of strings");
  if (!strings) return std::unexpected(strings.error());
  // `target` is replaced whole only after every element decoded, so a failure leaves it as it was.
  target = std::move(*strings);
  return {};
}

Status DecodeStringRows(const toml::table& table, std::string_view where, std::string_view key,
                        std::vector<std::vector<std::string>>& target) {
  const toml::node* node = FindKey(table, key);
  if (node == nullptr) return {};
  const auto* rows = node->as_array();
  if (rows == nullptr) return wrongType(where, key, *node, "an array of string arrays");
  std::vector<std::vector<std::string>> decoded;
  // Each row must itself be an array of strings: [["a", "b"], ["c"]] becomes one row of two cells
  // and one of one cell.
  for (const toml::node& row : *rows) {
    auto cells = stringsOf(row, where, key, "an array of strings");
    if (!cells) return std::unexpected(cells.error());
    decoded.push_back(std::move(*cells));
  }
  target = std::move(decoded);
  return {};
}

}  // namespace qv::common
