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

// What the signatures of a document say, checked here and now with no seal provider: every
// reference digest, the digest the signed value carries, the signer's signature and, for seal
// signatures, the seal maker's. Nothing in the package is trusted to be well formed.
namespace qv::ofd {

struct SealSummary {
  std::string id, name, maker;
};

struct CertificateSummary {
  std::string not_before, not_after;  // YYYYMMDDhhmmssZ
  bool expired = false;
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
  bool valid = false;
  std::vector<std::string> problems;
};

struct CheckOptions {
  time_t now = 0;  // certificates that end before this are reported expired
  // DER certificates to try on a signed value that names no signer (a bare SM2 signature).
  std::vector<std::string> known_certificates;
};

// The signatures of the document at `document_index` of OFD.xml, in the order of its signature
// list; none when it has no list. Fails only when OFD.xml cannot be read or has no such document.
common::Result<std::vector<SignatureCheck>> CheckSignatures(const PackageReader& package,
                                                            size_t document_index,
                                                            const CheckOptions& options);

// The report's JSON array, one object per signature, keys in a fixed order.
nlohmann::ordered_json SignatureReportJson(const std::vector<SignatureCheck>& checks);

}  // namespace qv::ofd
