// Every fuzz target runs with the process-wide logger silenced: the code under test logs its
// refusals, and a million of them would drown the fuzzer's own report.
#include <spdlog/spdlog.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}
