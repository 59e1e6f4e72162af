/*
 * Decides from a configured origin list which browser origins are served, and builds the CORS
 * headers of answers and preflights; an empty list, or one holding "*", admits every origin.
 */
#include "server/http/origin_policy.h"

#include <algorithm>

namespace qv::http {

namespace {

constexpr char kAllowMethods[] = "GET, POST, OPTIONS";
constexpr char kAllowHeaders[] = "Origin, Content-Type";
// A page may read why a request was refused.
constexpr char kExposeHeaders[] = "X-QV-Reason";

// An origin as configured, without the trailing "/" that is easy to copy from an address bar.
std::string normalized(std::string origin) {
  if (origin.size() > 1 && origin.back() == '/') origin.pop_back();
  return origin;
}

}  // namespace

OriginPolicy::OriginPolicy(const std::vector<std::string>& allowed_origins) {
  for (const std::string& origin : allowed_origins) origins_.push_back(normalized(origin));
  any_ = origins_.empty() || std::ranges::find(origins_, "*") != origins_.end();
}

bool OriginPolicy::Admits(const std::optional<std::string>& origin) const {
  // The request's Origin is compared as sent, without trimming, against the trimmed list.
  return any_ || !origin || std::ranges::find(origins_, *origin) != origins_.end();
}

Headers OriginPolicy::AnswerHeaders(const std::optional<std::string>& origin) const {
  Headers headers;
  if (any_) {
    headers.emplace_back("Access-Control-Allow-Origin", "*");
  } else if (origin) {
    headers.emplace_back("Access-Control-Allow-Origin", *origin);
    headers.emplace_back("Access-Control-Allow-Credentials", "true");
  }
  // Only a listed policy names the origin back, so caches are told the answer varies with it.
  if (!any_) headers.emplace_back("Vary", "Origin");
  headers.emplace_back("Access-Control-Allow-Methods", kAllowMethods);
  headers.emplace_back("Access-Control-Allow-Headers", kAllowHeaders);
  headers.emplace_back("Access-Control-Expose-Headers", kExposeHeaders);
  return headers;
}

bool OriginPolicy::AnswersPreflight(const std::optional<std::string>& origin) const {
  // When any origin is allowed, no preflight is answered here, whatever the Origin.
  return !any_ && origin && Admits(origin);
}

Headers OriginPolicy::PreflightHeaders(const std::string& origin, bool private_network) const {
  Headers headers = AnswerHeaders(origin);
  // Browsers may cache the preflight answer for 600 seconds.
  headers.emplace_back("Access-Control-Max-Age", "600");
  if (private_network) headers.emplace_back("Access-Control-Allow-Private-Network", "true");
  return headers;
}

}  // namespace qv::http
