#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Which web pages may call the service, by the Origin header their browser sends, and the CORS
// headers that answers carry. Without a list (or with "*" in it) every origin is served and
// answers carry "Access-Control-Allow-Origin: *"; with one, a request from an origin outside it is
// refused and a listed origin is named back with credentials allowed, so that the browser sends
// the session cookie. A request without Origin is no browser's cross-origin call and is served.
// Immutable.
class OriginPolicy {
 public:
  explicit OriginPolicy(const std::vector<std::string>& allowed_origins);

  bool AnyOrigin() const { return any_; }

  // Whether a request whose Origin header is `origin` (nullopt: none) may be served.
  bool Admits(const std::optional<std::string>& origin) const;

  // The CORS headers of the answer to an admitted request.
  Headers AnswerHeaders(const std::optional<std::string>& origin) const;

  // Whether an OPTIONS request is a preflight this policy answers: a listed origin, with a list.
  bool AnswersPreflight(const std::optional<std::string>& origin) const;

  // The headers of the 204 answer to a preflight; `private_network` when the browser asked
  // whether a page may call into the private network.
  Headers PreflightHeaders(const std::string& origin, bool private_network) const;

 private:
  bool any_ = true;
  std::vector<std::string> origins_;
};

}  // namespace qv::http
