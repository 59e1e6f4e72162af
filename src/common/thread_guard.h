#pragma once

#include <exception>
#include <string_view>

namespace qv::common {

// Logs at error level "<what> error(<reason>)": a failure stopped at a thread's entry.
void LogThreadFailure(std::string_view what, std::string_view reason) noexcept;

// Runs `body` at the entry of a thread we start, or once per round of a thread's loop: a failure
// it raises is logged ("<what> error(<reason>)") and stopped there, so that it never ends the
// process. Answers whether the body ran to its end; the thread then ends or carries on as its job
// requires.
template <typename Body>
bool RunGuarded(std::string_view what, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& failure) {
    LogThreadFailure(what, failure.what());
  } catch (...) {
    LogThreadFailure(what, "unknown failure");
  }
  return false;
}

}  // namespace qv::common
