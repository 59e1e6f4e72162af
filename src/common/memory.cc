#include "common/memory.h"

#include <malloc.h>

namespace qv::common {

void KeepFreedMemoryForReuse() {
  constexpr int kLarge = 1 << 30;
  mallopt(M_MMAP_THRESHOLD, kLarge);  // large buffers come from the heap, not from fresh mappings
  mallopt(M_TRIM_THRESHOLD, kLarge);  // and the heap is not shrunk after each of them
  mallopt(M_ARENA_MAX, 1);            // one heap, so request threads reuse each other's memory
}

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace qv::common
