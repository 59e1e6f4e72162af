#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace qv::crypto {

// The SM3 digest (32 bytes) of `data`.
common::Result<std::string> Sm3(std::string_view data);

// The SM3 digest of bytes given in pieces. Confined to one task.
class Sm3Hasher {
 public:
  Sm3Hasher();
  void Update(std::string_view piece);
  // The digest (32 bytes) of every piece given; fails when OpenSSL did at any step.
  common::Result<std::string> Finish();

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const;
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
  bool failed_ = false;
};

// The identity SM2 signatures bind to when the signer names none.
inline constexpr std::string_view kSm2DefaultId = "1234567812345678";

// An SM2 key pair, or a public key alone. Immutable; usable from any thread.
class Sm2Key {
 public:
  static common::Result<Sm2Key> Generate();
  static common::Result<Sm2Key> FromPrivatePem(std::string_view pem);
  // The public key of an X.509 certificate given in DER.
  static common::Result<Sm2Key> FromCertificate(std::string_view certificate_der);
  // A public key alone, as a PEM "PUBLIC KEY" block.
  static common::Result<Sm2Key> FromPublicPem(std::string_view pem);

  common::Result<std::string> PrivatePem() const;
  common::Result<std::string> PublicPem() const;

  // SM2 with SM3 and the default identity; the signature is the DER SEQUENCE{r, s}.
  common::Result<std::string> Sign(std::string_view data) const;
  // Fails with a text saying why the signature does not verify. Some writers bind their
  // signatures to another identity (the empty one).
  common::Status Verify(std::string_view data, std::string_view signature,
                        std::string_view identity = kSm2DefaultId) const;

  EVP_PKEY* get() const { return key_.get(); }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  explicit Sm2Key(EVP_PKEY* key) : key_(key, KeyFree()) {}
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace qv::crypto
