#pragma once

#include <string>
#include <string_view>

// The pieces of a file path or an entry name, taken the same way everywhere.
namespace qv::common {

// `path` without one leading "/".
std::string_view DropOneSlash(std::string_view path);

// The part after the last "/" (all of `path` when it has none).
std::string_view BaseName(std::string_view path);

// The part before the last "/", without it; "." when `path` has no "/", "/" for a file at the
// root.
std::string ParentFolder(std::string_view path);

}  // namespace qv::common
