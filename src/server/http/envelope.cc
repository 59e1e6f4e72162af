#include "server/http/envelope.h"

namespace qv::http {

namespace {

std::string escapeAttribute(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string QVResponse::Serialize() const {
  // The content is Base64 text or empty, so writing it raw keeps the document well-formed.
  return "<qv l=\"" + escapeAttribute(L) + "\">" + Content + "</qv>";
}

}  // namespace qv::http
