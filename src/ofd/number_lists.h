#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"

// Reading the numbers the package's XML parts write: boxes, matrices, positions and advances, as
// white-space separated lists. Internal to the ofd library.
namespace qv::ofd::number_lists {

// A finite number written in full, nothing around it.
std::optional<double> Number(std::string_view token);

// The white-space separated parts of `text`.
std::vector<std::string_view> Tokens(std::string_view text);

// A list of numbers; fails with "\"<token>\" is not a number" on anything else.
common::Result<std::vector<double>> Numbers(std::string_view text);

}  // namespace qv::ofd::number_lists
