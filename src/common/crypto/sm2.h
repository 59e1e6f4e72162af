#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace qv::crypto {

// The SM3 digest (32 bytes) of `data`.
common::Result<std::string> Sm3(std::string_view data);

// The identity SM2 signatures bind to when the signer names none.
inline constexpr std::string_view kSm2DefaultId = "1234567812345678";

// An SM2 key pair, or a public key alone. Immutable; usable from any thread.
class Sm2Key {
 public:
  static common::Result<Sm2Key> Generate();
  static common::Result<Sm2Key> FromPrivatePem(std::string_view pem);
  // The public key of an X.509 certificate given in DER.
  static common::Result<Sm2Key> FromCertificate(std::string_view certificate_der);

  common::Result<std::string> PrivatePem() const;

  // SM2 with SM3 and the default identity; the signature is the DER SEQUENCE{r, s}.
  common::Result<std::string> Sign(std::string_view data) const;
  // Fails with a text saying why the signature does not verify.
  common::Status Verify(std::string_view data, std::string_view signature) const;

  EVP_PKEY* get() const { return key_.get(); }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  explicit Sm2Key(EVP_PKEY* key) : key_(key, KeyFree()) {}
  std::shared_ptr<EVP_PKEY> key_;
};

struct CertificateRequest {
  std::string subject_common_name;
  std::string subject_organization;
  long serial = 1;
  time_t not_before = 0;
  time_t not_after = 0;
  bool is_ca = false;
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
  std::string not_before;  // YYYYMMDDhhmmssZ
  std::string not_after;
};
common::Result<CertificateFacts> ReadCertificate(std::string_view certificate_der);

// Verifies `signature` over `data` with the public key of a DER certificate: SM2 with SM3 and the
// default identity for an SM2 key, else the key's own scheme over the digest `digest_method`
// ("SHA256", or an identifier). Fails with a text saying why.
common::Status VerifyWithCertificate(std::string_view certificate_der,
                                     std::string_view digest_method, std::string_view data,
                                     std::string_view signature);

// The DER form of a certificate given in PEM or DER.
common::Result<std::string> CertificateDer(std::string_view pem_or_der);

// The certificate in PEM form, for tools that want it.
common::Result<std::string> CertificatePem(std::string_view certificate_der);

}  // namespace qv::crypto
