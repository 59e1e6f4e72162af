#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/pieces.h"

namespace qv::http {

// A whole request as the listener read it. Handlers see only this, never the HTTP library.
struct Request {
  std::string method;        // "POST", "GET", ...
  std::string target;        // path and query, as sent
  std::string content_type;  // the Content-Type header, empty when absent
  std::vector<std::string> cookie_headers;
  std::string body;
  bool body_too_large = false;        // the body passed the form limit and was not read to its end
  std::string remote_address;         // "host:port" of the client
  std::optional<std::string> origin;  // the Origin header, when sent
  bool asks_private_network = false;  // Access-Control-Request-Private-Network: true
};

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body made while it is sent, instead of `body`: a large answer need not exist whole.
  std::optional<common::PieceSource> streamed_body = std::nullopt;
};

// Sends the one answer of a request. The connection closes after it: every connection carries
// one request. Called once, from the request's own task.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Answers the number of body bytes written, or the failure to write them.
  virtual common::Result<size_t> Write(const Response& response) = 0;
};

}  // namespace qv::http
