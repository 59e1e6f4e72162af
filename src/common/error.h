#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qv::common {

// The failure of an operation, as a value. `text` is what gets logged: the code that detects the
// failure logs it once in its own words and returns it; callers pass it up and never branch on it.
struct Error {
  std::string text;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

// A raised failure: malformed input that a step refuses by raising instead of returning an error
// value. Thrown only by `Check` and caught only by guards (the HTTP handler guard, the host command
// guard and the entry of every thread we start).
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void Check(bool condition, std::string_view what) {
  if (!condition) throw Fault(std::string(what));
}

// Text of errno `code`, e.g. "no such file or directory".
std::string ErrnoText(int code);

// "open /a/b: no such file or directory": an operating-system failure with the call and the path.
Error SystemError(std::string_view call, std::string_view path, int code);

}  // namespace qv::common
