#include "common/thread_guard.h"

#include <spdlog/spdlog.h>

namespace qv::common {

void LogThreadFailure(std::string_view what, std::string_view reason) noexcept {
  try {
    spdlog::error("{} error({})", what, reason);
  } catch (...) {
    // Logging itself failed: there is nowhere left to say it.
  }
}

}  // namespace qv::common
