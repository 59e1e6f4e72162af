#pragma once

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "ofd/ofd_records.h"
#include "ofd/package_reader.h"
#include "verify/checks.h"
#include "verify/trust.h"

// What the signatures of a document say, checked here and now with no seal provider: every
// reference digest, the digest the signed value carries, the signer's signature and, for seal
// signatures, the seal maker's; whether the signer held the seal, whether seal and certificates
// were valid when it was used, whether they chain to the anchors this verifier trusts, the time
// stamps, whether the description and the signed value agree, and which entries the signature
// does not cover. Nothing in the package is trusted to be well formed.
namespace qv::ofd {

struct SealSummary {
  std::string id, name, maker;
  int64_t version = 0;
};

struct CertificateSummary {
  std::string not_before, not_after;  // YYYYMMDDhhmmssZ
  bool expired = false;               // now, which is information only
};

struct SignatureCheck {
  std::string id;
  std::string location;  // the signature description's entry
  std::string type;      // "Seal" or "Sign", as the list says
  std::vector<std::string> pages;
  std::string time;
  std::optional<SealSummary> seal;
  std::string signer;
  std::optional<CertificateSummary> certificate;
  size_t reference_count = 0;
  std::vector<std::string> mismatched, missing;
  // Unknown (empty) where the signature's form does not carry what is checked.
  std::optional<bool> data_hash, value, seal_maker;
  bool protects_list = false;
  bool valid = false;  // the status is trusted or intact
  // The texts of the checks that failed or could not be made.
  std::vector<std::string> problems;

  verify::Status status = verify::Status::kIndeterminate;
  std::vector<verify::Check> checks;
  std::string time_source = "claimed";  // "timestamp" when a verified time stamp gave the time
  std::string signing_time;             // YYYYMMDDhhmmssZ; empty when unknown
  // Entries of the package that the signature does not cover, other than the signatures' own
  // entries, the signature lists and other documents' entries: added or changed after it.
  std::vector<std::string> changed_after;
  std::optional<verify::CertificateReport> signer_certificate, seal_maker_certificate,
      timestamp_certificate;
  std::vector<std::string> notes;  // what holds only in part, or was not checked
};

struct CheckOptions {
  time_t now = 0;  // certificates that end before this are reported expired, as information
  // DER certificates to try on a signed value that names no signer (a bare SM2 signature).
  std::vector<std::string> known_certificates;
  // What this verifier trusts; without it no signature is more than intact.
  const verify::TrustMaterial* trust = nullptr;
};

// The signatures of the document at `document_index` of OFD.xml, in the order of its signature
// list; none when it has no list. Fails only when OFD.xml cannot be read or has no such document.
common::Result<std::vector<SignatureCheck>> CheckSignatures(const PackageReader& package,
                                                            size_t document_index,
                                                            const CheckOptions& options);

// The report's JSON array, one object per signature, keys in a fixed order.
nlohmann::ordered_json SignatureReportJson(const std::vector<SignatureCheck>& checks);

}  // namespace qv::ofd
