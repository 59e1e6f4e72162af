#pragma once

#include <cstdint>
#include <string>

namespace qv::audit {

// [audit]: where the trail lies and when it is checkpointed and rotated.
struct TrailSettings {
  std::string file = "audit/seals.jsonl";  // relative: to the application directory; empty: off
  int64_t anchor_every = 100;              // records between checkpoints; 0: at closing only
  int64_t max_size = int64_t{64} << 20;    // bytes after which the file rotates
};

}  // namespace qv::audit
