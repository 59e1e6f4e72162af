#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace qv::cli {

// Speaks the service's HTTP API: URL-encoded arguments, each enciphered with the shared key and
// Base64-encoded; answers are envelopes whose content is deciphered here. The cookies that answers
// set are kept and sent back, as a browser does, so that a load balancer in front of several
// instances keeps the client on the instance that holds its session. Confined to one task.
class ApiClient {
 public:
  ApiClient(std::string server, std::string key);
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  // The plain result of `route`. Fails with a text a person can act on: the server cannot be
  // reached, it answered something that is not an envelope, or it refused the request (the empty
  // envelope): with the reason the service gave, else a pointer to the service's log.
  common::Result<std::string> Call(
      const std::string& route,
      const std::vector<std::pair<std::string, std::string>>& arguments) const;

 private:
  struct CookieJar;  // the HTTP client's shared cookie store

  // The plain reason of a refusal from its header's value.
  std::optional<std::string> decipherReason(const std::string& header) const;

  std::string server_;
  std::string key_;
  std::unique_ptr<CookieJar> cookies_;
};

}  // namespace qv::cli
