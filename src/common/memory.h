#pragma once

namespace qv::common {

// Keeps freed memory in the process for reuse instead of handing it back to the system after
// each large allocation. Documents pass through the server in buffers of tens of megabytes; on
// machines where page faults are dear (virtual machines pay microseconds for each 4 KiB page),
// faulting a fresh buffer in costs more than the work done on it. The memory stays with the
// process until ReturnFreedMemory hands it back. Call once at start, before other threads exist.
void KeepFreedMemoryForReuse();

// Hands the free memory of the heap back to the system: called after a large request, so that a
// long-running service does not keep its largest peak for good. Takes milliseconds for a large
// heap, during which other allocations wait.
void ReturnFreedMemory();

}  // namespace qv::common
