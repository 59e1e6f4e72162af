#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

// A PKCS#7/CMS SignedData in DER, under its RSA-registry identifier or the SM2 one that Chinese
// cryptographic message syntax uses, read as far as a verifier of its first signer needs.
namespace qv::seal {

inline constexpr char kSignedDataOid[] = "1.2.840.113549.1.7.2";
inline constexpr char kSm2SignedDataOid[] = "1.2.156.10197.6.1.4.2.2";

struct SignedData {
  std::string content_type;               // dotted, the encapsulated content's
  std::optional<std::string> content;     // the encapsulated content, unless detached
  std::vector<std::string> certificates;  // DER, as carried
  std::string digest_algorithm;           // dotted, the first signer's
  // The first signer's identifier as stored: an IssuerAndSerialNumber SEQUENCE, or [0] and a
  // subject key identifier.
  std::string signer_identifier;
  // The first signer's signed attributes as they were signed (a DER SET), when it has any, and
  // the message digest among them.
  std::optional<std::string> signed_attributes;
  std::optional<std::string> message_digest;
  std::string signature_algorithm;  // dotted
  std::string signature;
};

// True when `der` begins like a SignedData ContentInfo, whether or not it reads further.
bool LooksLikeSignedData(std::string_view der);

common::Result<SignedData> ReadSignedData(std::string_view der);

// The values (the content of the SET) of the attribute `type` among `attributes`, a DER SET of
// attributes; nothing when it is not there.
common::Result<std::optional<std::string>> FindAttribute(std::string_view attributes,
                                                         std::string_view type);

// The IssuerAndSerialNumber of a DER certificate, as a signer identifier names the certificate.
common::Result<std::string> IssuerAndSerialOf(std::string_view certificate_der);

}  // namespace qv::seal
