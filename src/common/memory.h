#pragma once

namespace qv::common {

// Keeps freed memory in the process for reuse instead of handing it back to the system after
// each large allocation. Documents pass through the server in buffers of tens of megabytes; on
// machines where page faults are dear (virtual machines pay microseconds for each 4 KiB page),
// faulting a fresh buffer in costs more than the work done on it. Memory use stays at the peak of
// what was needed at once. Call once at start, before other threads exist.
void KeepFreedMemoryForReuse();

}  // namespace qv::common
