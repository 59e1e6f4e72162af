#pragma once

#include <string>

#include "common/pieces.h"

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

// The envelope of a result given in pieces, made while it is sent: <qv l="size">, the Base64 of
// the result's cipher text under `key`, </qv>, byte for byte what Serialize would give. The first
// `head_limit` characters of the content are kept in `head`, for the log.
common::PieceSource StreamedEnvelope(common::PieceSource plain, std::string key, std::string* head,
                                     size_t head_limit);

}  // namespace qv::http
