#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qv::signing {

// Who asked for a signing or a save, as the audit trail names them.
struct Requester {
  std::string address;   // the peer's "host:port"
  std::string origin;    // the Origin header; empty when none was sent
  std::string session;   // the session id
  std::string document;  // the path or address the document was opened by
};

// What a signing run learned on its way, for its record: as far as the run got.
struct SigningFacts {
  std::string before_sm3, after_sm3;  // the package as a save would make it, hexadecimal
  std::string provider_name;
  std::string seal;                            // the provider's seal, DER
  std::string signed_value;                    // SignedValue.dat
  std::vector<std::string> pages, boundaries;  // one of each per stamp
  std::string signature_id, signature_entry;
};

// What a signing asked for, in the words of its record.
struct SigningAsked {
  const Requester& requester;
  std::string_view document_index;
  std::string_view provider;
  std::string_view seal_id;
  bool cross_page = false;
};

// The fields of a signing's record ("event": "signing"): the client, the document with its
// digests before and after, the provider, the seal (its name read from it and its SM3), the
// signer's certificate (subject and SM3, read from the signed value), the stamps, the signature,
// the outcome
// ("signed", "failed" or "provider-failed") with its reason, and the time it took. Digests, names
// and addresses only: nothing of the document's content and no key. The session id is recorded as
// the start of its SM3, which tells a session's records apart without keeping what opens it.
nlohmann::ordered_json SigningRecord(const SigningAsked& asked, const SigningFacts& facts,
                                     std::string_view outcome, std::string_view reason,
                                     int64_t duration_ms);

// The fields of the record of a signed document leaving the service: `event` "saved" (to
// `target`, a path or an address; empty: in place) or "downloaded", with the SM3 of the bytes.
nlohmann::ordered_json DeliveryRecord(std::string_view event, const Requester& requester,
                                      std::string_view target, std::string_view sm3);

}  // namespace qv::signing
