#pragma once

#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto/sm2.h"
#include "common/error.h"

// Certificate chains: built by OpenSSL from a leaf to the trust anchors it is given, checked at a
// moment in the past, and their revocation judged by the lists given.
namespace qv::crypto {

// How a chain came out.
enum class ChainVerdict {
  // It reaches an anchor, every certificate on it was valid at the moment asked, and none was
  // revoked by then.
  kTrusted,
  // It reaches no anchor: none given, a link missing, or a link that may not issue certificates.
  kUntrusted,
  // It reaches an anchor, but a certificate on it was out of its validity or revoked at the
  // moment asked, a link's signature is false, or the leaf may not be used as asked.
  kFailed,
  // Something on it cannot be judged: an unknown critical extension, a certificate that does not
  // parse.
  kUnknown,
};

struct ChainOutcome {
  ChainVerdict verdict = ChainVerdict::kUntrusted;
  std::string reason;  // a short code: "no-anchors", "untrusted", "expired", "revoked", ...
  std::string detail;  // what a reader is told
  // What holds only in part: revocations after the moment asked, issuers without a list.
  std::vector<std::string> notes;
};

enum class LeafUse {
  kSigning,       // key usage digitalSignature or nonRepudiation, when it names one
  kTimeStamping,  // extended key usage timeStamping
};

struct ChainQuery {
  std::string_view leaf;  // DER
  std::span<const std::string> anchors;
  // Certificates to build the path with: configured intermediates, those a signature carries.
  std::span<const std::string> intermediates;
  std::span<const std::string> revocation_lists;  // DER
  time_t at = 0;              // every certificate on the chain must be valid at this moment
  time_t revoked_before = 0;  // a revocation at or before this moment fails the chain
  LeafUse use = LeafUse::kSigning;
};

ChainOutcome VerifyChain(const ChainQuery& query);

// Every certificate revocation list of a PEM text, or the one list of a DER file, in DER.
common::Result<std::vector<std::string>> RevocationListsFrom(std::string_view pem_or_der);

struct Revocation {
  long serial = 0;
  time_t when = 0;
};
// A revocation list in DER issued by the holder of `issuer_key` under `issuer_der`, for tests
// and the development provider.
common::Result<std::string> MakeRevocationList(std::string_view issuer_der,
                                               const Sm2Key& issuer_key,
                                               const std::vector<Revocation>& revoked,
                                               time_t this_update, time_t next_update);

}  // namespace qv::crypto
