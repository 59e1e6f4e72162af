#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "seal/ses.h"
#include "support/pki.h"

// A three-page document sealed once with an SES signature built here, every part of which a test
// may choose: who signs and made the seal, the seal's list of signers and its dates, the claimed
// and stated times, the time stamps, the property, what the references cover.
namespace qv::testing {

using Entries = std::map<std::string, std::string>;

struct SealedPackagePlan {
  const Holder* signer = nullptr;
  const Holder* maker = nullptr;
  int64_t signature_version = 4;
  int64_t seal_version = 4;
  // The seal's signers: the signer's certificate unless given; digests make certListType 2.
  std::optional<std::vector<std::string>> listed_certificates;
  std::vector<seal::CertificateDigest> listed_digests;
  std::string created = "20250101000000Z";
  std::string valid_from = "20250101000000Z";
  std::string valid_until = "20260101000000Z";
  std::string signed_at = "20250601000000Z";  // TBS_Sign's time
  std::string stated_time;                    // SignatureDateTime; signed_at unless given
  std::string property = "/Doc_0/Signs/Sign_0/Signature.xml";
  std::string stamp_page = "1";
  // Entries the references leave out.
  std::set<std::string> uncovered;
  // A critical extension of the seal information, by its identifier; none when empty.
  std::string critical_seal_extension;
  // Time stamps over the signature value and the seal's signature value; none when null.
  std::function<std::string(std::string_view value)> time_stamp;
  std::function<std::string(std::string_view value)> seal_time_stamp;
};

// The package's entries. Doc_0/Signs/Sign_0/ holds Seal.esl, Signature.xml and
// SignedValue.dat; pages have IDs 1, 2 and 3.
Entries SealedPackage(const SealedPackagePlan& plan);

}  // namespace qv::testing
