#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace qv::cli {

// Speaks the service's HTTP API: URL-encoded arguments, each enciphered with the shared key and
// Base64-encoded; answers are envelopes whose content is deciphered here.
class ApiClient {
 public:
  ApiClient(std::string server, std::string key) : server_(std::move(server)), key_(std::move(key)) {}

  // The plain result of `route`. Fails with a text a person can act on: the server cannot be
  // reached, it answered something that is not an envelope, or it answered the empty envelope
  // (the request failed; the server's log says why).
  common::Result<std::string> Call(const std::string& route,
                                   const std::vector<std::pair<std::string, std::string>>& arguments) const;

 private:
  std::string server_;
  std::string key_;
};

}  // namespace qv::cli
