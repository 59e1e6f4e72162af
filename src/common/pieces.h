#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

// The pieces of bytes held whole already, kept alive while they are read.
inline PieceSource PiecesOf(std::shared_ptr<const std::string> bytes,
                            size_t piece_size = size_t{4} << 20) {
  const uint64_t size = bytes->size();
  return PieceSource{size, [bytes = std::move(bytes), piece_size](const PieceSink& sink) -> Status {
                       for (size_t at = 0; at < bytes->size(); at += piece_size) {
                         const std::string_view piece = std::string_view(*bytes).substr(
                             at, std::min(piece_size, bytes->size() - at));
                         if (auto taken = sink(piece); !taken) return taken;
                       }
                       return {};
                     }};
}

}  // namespace qv::common
