#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto/sm2.h"
#include "common/error.h"
#include "seal/signed_data.h"

// Time stamps (RFC 3161): a TimeStampToken is a SignedData whose content is a TSTInfo, under
// the PKCS#7 identifier or the SM2 one. Read as far as a verifier needs; made for tests and the
// development provider.
namespace qv::seal {

inline constexpr char kTstInfoOid[] = "1.2.840.113549.1.9.16.1.4";

// One ESSCertID(v2) of a signingCertificate(V2) attribute: the digest of the authority's
// certificate, and the serial number it names, if any.
struct EssCertificateId {
  std::string hash_algorithm;  // dotted; SHA-1 for the first attribute, SHA-256 by default for V2
  std::string hash;
  std::optional<std::string> serial;  // the INTEGER element as stored
};

struct TimeStampToken {
  SignedData signed_data;
  std::string tst_info;           // the DER TSTInfo, as signed
  std::string policy;             // dotted
  std::string imprint_algorithm;  // dotted
  std::string imprint;
  std::string serial;    // the INTEGER element as stored
  std::string gen_time;  // as stored: YYYYMMDDhhmmss[.fff]Z
  // From the signed attributes; none when neither attribute is there.
  std::vector<EssCertificateId> signing_certificates;
};

// A DER TimeStampToken, or a whole TimeStampResp whose status grants one.
common::Result<TimeStampToken> ReadTimeStampToken(std::string_view der);

struct TimeStampOrder {
  std::string imprint_algorithm;  // dotted
  std::string imprint;
  std::string gen_time;  // YYYYMMDDhhmmssZ
  int64_t serial = 1;
  bool sm2_identifier = true;  // the SM2 SignedData identifier, else the PKCS#7 one
  // The certificate binding: signingCertificateV2 with SM3, signingCertificate with SHA-1, or
  // none.
  enum class Binding { kV2, kV1, kNone } binding = Binding::kV2;
};

// A TimeStampToken over `order`, signed with SM2 by `key`, whose certificate `authority_cert`
// (DER) it carries and names.
common::Result<std::string> MakeTimeStampToken(const TimeStampOrder& order,
                                               std::string_view authority_cert,
                                               const crypto::Sm2Key& key);

}  // namespace qv::seal
