#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::common {

// Records the path by which the program was invoked (argv[0]). Called once at the top of main,
// before any other task exists; read-only afterwards.
void SetInvocationPath(std::string_view argv0);

// The directory part of the invocation path, made absolute against the working directory and
// cleaned. A program started through the search path (no directory part) gets the working
// directory.
Result<std::string> ApplicationDirectory();
Result<std::string> DirectoryOfInvocation(std::string_view invocation_path);

}  // namespace qv::common
