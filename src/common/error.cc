#include "common/error.h"

#include <cctype>
#include <cstring>

namespace qv::common {

std::string ErrnoText(int code) {
  std::string text = std::strerror(code);
  // strerror capitalises its first word; our error texts are lower-case phrases.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error SystemError(std::string_view call, std::string_view path, int code) {
  std::string text(call);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(code);
  return Error{std::move(text)};
}

}  // namespace qv::common
