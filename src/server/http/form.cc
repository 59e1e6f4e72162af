/*
 * Decodes URL-encoded arguments into a Form. QueryUnescape decodes one name or value. ParseQuery
 * splits text on "&" and "=" and keeps each pair it can decode, remembering the first fault.
 * ParseRequestForm runs ParseQuery on a request's body when its media type is
 * application/x-www-form-urlencoded. Form keeps every value of a name in arrival order, and
 * readers see the first.
 */
#include "server/http/form.h"

#include <optional>

#include "common/text.h"

namespace qv::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The media type of a Content-Type value, lower-cased, without its parameters.
common::Result<std::string> mediaType(std::string_view content_type) {
  // Everything before the first ";" is trimmed and lower-cased, so "Text/HTML; charset=utf-8"
  // gives "text/html"; a value holding only parameters, such as "; a=b", fails.
  const std::string_view type = common::TrimSpace(content_type.substr(0, content_type.find(';')));
  if (type.empty()) return common::Fail("mime: no media type");
  return common::ToLowerAscii(type);
}

}  // namespace

std::string_view Form::Get(std::string_view name) const {
  auto found = values_.find(name);
  return found == values_.end() || found->second.empty() ? std::string_view()
                                                         : found->second.front();
}

common::Result<std::string> QueryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Each digit is read only if it lies inside the text, so a trailing "%4" fails, and the
      // message shows the "%4" that substr can still take.
      const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return common::Fail("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"");
      }
      // Two digits make one byte: "%41" gives 4 << 4 | 1 = 0x41, and i then skips both digits.
      out.push_back(static_cast<char>(high << 4 | low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

common::Result<Form> ParseQuery(std::string_view text) {
  Form form;
  std::optional<common::Error> first_error;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    const std::string_view raw_name = pair.substr(0, equals);
    const std::string_view raw_value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    if (pair.find(';') != std::string_view::npos) {
      if (!first_error) first_error = common::Error{"invalid semicolon separator in query"};
      continue;
    }
    auto name = QueryUnescape(raw_name);
    // The value is decoded only when the name decoded; otherwise value carries the name's failure.
    auto value = name ? QueryUnescape(raw_value) : name;
    if (!name || !value) {
      if (!first_error) first_error = name ? value.error() : name.error();
      continue;
    }
    form.Add(std::move(*name), std::move(*value));
  }
  // Parsing runs to the end, but any fault makes the result the first error, so the form built so
  // far is not returned even when good pairs followed.
  if (first_error) return std::unexpected(*first_error);
  return form;
}

common::Result<Form> ParseRequestForm(const Request& request) {
  Form form;
  const std::string content_type =
      request.content_type.empty() ? "application/octet-stream" : request.content_type;
  auto type = mediaType(content_type);
  if (!type) return std::unexpected(type.error());
  if (*type == "application/x-www-form-urlencoded") {
    if (request.body_too_large || request.body.size() > 10 * 1024 * 1024) {
      return common::Fail("http: POST too large");
    }
    auto parsed = ParseQuery(request.body);
    if (!parsed) return parsed;
    form = std::move(*parsed);
  }
  const size_t question = request.target.find('?');
  if (question != std::string::npos) {
    // The query string is parsed only so that a malformed one fails the request; the form returned
    // holds the body's arguments alone.
    if (auto query = ParseQuery(std::string_view(request.target).substr(question + 1)); !query) {
      return std::unexpected(query.error());
    }
  }
  return form;
}

}  // namespace qv::http
