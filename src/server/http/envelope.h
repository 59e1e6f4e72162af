#pragma once

#include <string>

namespace qv::http {

// The envelope of every answer after the method check: <qv l="L">Content</qv>. On success `L` is
// the decimal length of the plain result and `Content` the Base64 of its cipher text; both stay
// empty on failure, giving the bare envelope <qv l=""></qv>.
struct QVResponse {
  std::string L;
  std::string Content;

  // The XML form: no declaration, no line break, `l` always written, the content unescaped.
  std::string Serialize() const;
};

}  // namespace qv::http
