/*
 * Splits white-space separated text into tokens and parses each token as a finite double. Numbers
 * runs Tokens and then Number over each token, and stops with an error at the first token that
 * does not parse.
 */
#include "ofd/number_lists.h"

#include <charconv>
#include <cmath>
#include <string>

namespace qv::ofd::number_lists {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<double> Number(std::string_view token) {
  double value = 0;
  // from_chars accepts no leading '+' and must consume the whole token, so "1.5mm" stops at 'm'
  // and is rejected. "inf" and "nan" parse here but fail the isfinite test.
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> found;
  size_t at = 0;
  // Each pass skips a run of white space and then takes the run after it. Trailing space gives an
  // empty run, which is not kept, so " 1  2 " yields "1" and "2", and empty text yields no tokens.
  while (at < text.size()) {
    while (at < text.size() && isSpace(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && !isSpace(text[at])) ++at;
    if (at > start) found.push_back(text.substr(start, at - start));
  }
  return found;
}

common::Result<std::vector<double>> Numbers(std::string_view text) {
  std::vector<double> values;
  for (std::string_view token : Tokens(text)) {
    auto value = Number(token);
    if (!value) return common::Fail("\"" + std::string(token) + "\" is not a number");
    values.push_back(*value);
  }
  return values;
}

}  // namespace qv::ofd::number_lists
