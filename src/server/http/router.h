#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "common/memory.h"
#include "server/http/exchange.h"
#include "server/http/origin_policy.h"
#include "server/http/types.h"

namespace qv::http {

// How long large requests must pause before their memory goes back to the system.
inline constexpr std::chrono::milliseconds kMemoryReturnDelay{500};

struct Route {
  std::string guard_message;  // an fmt format with one "{}" for the raised failure
  std::function<void(Exchange&)> body;
};

// Exact-path routes. Every route answers POST only; after the method check each request gets the
// envelope with its CORS headers and one access log line, whichever way its body ends. Any other
// path gets a plain 404. With allowed origins configured, a request from another origin gets 403
// before anything else is done, and OPTIONS from a listed origin is answered as a preflight.
// Immutable after construction.
class Router {
 public:
  Router(std::map<std::string, Route, std::less<>> routes, Services services);

  // Serves one request on the calling task.
  void Dispatch(const Request& request, ResponseWriter& writer) const;

 private:
  const std::map<std::string, Route, std::less<>> routes_;
  const Services services_;
  const OriginPolicy origins_;
  mutable common::MemoryReturner memory_{kMemoryReturnDelay};
};

// Writes the envelope with `cors_headers` and its own, then the debug line of the write and the
// access line.
// Answers the size of the body sent.
uint64_t responseWrite(ResponseWriter& writer, const Exchange& exchange,
                       const Headers& cors_headers);

}  // namespace qv::http
