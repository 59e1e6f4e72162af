#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto/sm2.h"
#include "common/error.h"

// X.509 certificates: made for the development seal provider and the tests, read for the
// signature report, and verified one signature at a time. Chains are in chain.h.
namespace qv::crypto {

struct CertificateRequest {
  std::string subject_common_name;
  std::string subject_organization;
  long serial = 1;
  time_t not_before = 0;
  time_t not_after = 0;
  bool is_ca = false;
  // A CA's path length constraint; none when negative.
  int path_length = -1;
  // The extended key usage timeStamping (critical), for a time-stamp authority.
  bool time_stamping = false;
  // The key usage in OpenSSL's words ("critical,digitalSignature"); empty for the usual one of a
  // CA (keyCertSign, cRLSign) or an end entity (digitalSignature, nonRepudiation).
  std::string key_usage;
};

// An X.509 v3 certificate in DER for `subject_key`, signed with SM2/SM3 by `issuer_key` under
// `issuer_der` (or self-signed when `issuer_der` is empty).
common::Result<std::string> MakeCertificate(const CertificateRequest& request,
                                            const Sm2Key& subject_key, const Sm2Key& issuer_key,
                                            std::string_view issuer_der);

// What a certificate says of itself.
struct CertificateFacts {
  std::string subject;  // the distinguished name, "CN=...,O=..."
  std::string subject_common_name;
  std::string issuer;
  std::string serial;      // hexadecimal, upper case
  std::string sm3;         // the SM3 digest of the DER certificate, hexadecimal, lower case
  std::string not_before;  // YYYYMMDDhhmmssZ
  std::string not_after;
  std::string key_type;  // "SM2", "RSA", "EC", or OpenSSL's name of another kind
  bool is_ca = false;
  // The key usage allows signing documents (digitalSignature or nonRepudiation), or the
  // certificate names no key usage.
  bool signs_documents = true;
  bool time_stamping = false;  // the extended key usage names timeStamping
  std::string subject_key_id;  // the raw identifier, when the certificate carries one
  // Critical extensions that OpenSSL does not know, dotted.
  std::vector<std::string> unknown_critical_extensions;
};
common::Result<CertificateFacts> ReadCertificate(std::string_view certificate_der);

// Verifies `signature` over `data` with the public key of a DER certificate: SM2 with SM3 under
// each of `sm2_identities` in turn for an SM2 key, else the key's own scheme over the digest
// `digest_method` ("SHA256", or an identifier). Fails with a text saying why.
common::Status VerifyWithCertificate(std::string_view certificate_der,
                                     std::string_view digest_method, std::string_view data,
                                     std::string_view signature,
                                     const std::vector<std::string_view>& sm2_identities = {
                                         kSm2DefaultId});

// Whether the signature algorithm `algorithm` (dotted) is one that the key of a DER certificate
// makes: SM2 with SM3 for an SM2 key, RSA or ECDSA with a digest for those keys.
bool AlgorithmFitsKey(std::string_view algorithm, std::string_view certificate_der);

// The DER form of a certificate given in PEM or DER.
common::Result<std::string> CertificateDer(std::string_view pem_or_der);

// Every certificate of a PEM bundle, or the one certificate of a DER file, in DER.
common::Result<std::vector<std::string>> CertificatesFrom(std::string_view pem_or_der);

// The certificate in PEM form, for tools that want it.
common::Result<std::string> CertificatePem(std::string_view certificate_der);

}  // namespace qv::crypto
