#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_client.h"

// The service's side of a request as a test client speaks it: enciphered arguments and envelopes.
namespace qv::testing {

// A form value as a client sends it: enciphered with `key`, Base64, percent-escaped.
std::string EncipheredArgument(std::string_view plain, std::string_view key);

// A whole form of such values, in the order given.
std::string EncipheredForm(const std::vector<std::pair<std::string, std::string>>& arguments,
                           std::string_view key);

// The envelope of a body <qv l="L">C</qv>: its `l` and the deciphered content (empty when the
// content is empty).
struct Envelope {
  std::string l;
  std::string plain;
  bool bare = false;  // <qv l=""></qv>
};
Envelope OpenEnvelope(const std::string& body, std::string_view key);

// A route's answer as a client reads it: the envelope, and the reason of a refusal (the header
// X-QV-Reason deciphered; empty when the answer carries none).
struct RouteAnswer {
  Envelope envelope;
  std::string reason;
};
RouteAnswer PostEnciphered(uint16_t port, const std::string& route,
                           const std::vector<std::pair<std::string, std::string>>& arguments,
                           std::string_view key);

}  // namespace qv::testing
