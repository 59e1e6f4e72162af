#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/error.h"

namespace qv::common {

// Takes consecutive pieces of a whole; a failure stops the reading.
using PieceSink = std::function<Status(std::string_view piece)>;

// Bytes handed out in pieces, so that a large whole need not be copied at once: `size` bytes in
// all, given to the sink in order by `read`, which may be called once.
struct PieceSource {
  uint64_t size = 0;
  std::function<Status(const PieceSink& sink)> read;
};

}  // namespace qv::common
