#pragma once

// Internal to src/common/crypto: the OpenSSL pieces that keys, certificates and chains share.

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/crypto/openssl_ptr.h"
#include "common/error.h"

namespace qv::crypto::internal {

using Bio = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, OpenSslFree<X509_CRL, X509_CRL_free>>;

std::unexpected<common::Error> SslFailure(std::string_view what);

// A digest-sign or digest-verify context for SM2/SM3 bound to the identity `id`. The digest
// context does not own the key context it is given, so both are held here; the digest context
// goes first.
struct Sm2Context {
  PkeyContext key;
  MdContext digest;
  EVP_MD_CTX* get() const { return digest.get(); }
};
common::Result<std::unique_ptr<Sm2Context>> MakeSm2Context(EVP_PKEY* key, bool sign,
                                                           std::string_view id);

// A certificate parsed from DER. Its SM2 signature, if it has one, verifies under the default
// identity, as certificates are signed: OpenSSL would use an empty one.
common::Result<X509Ptr> ParseCertificate(std::string_view der);
std::string DerOf(X509* certificate);

// YYYYMMDDhhmmssZ
std::string TimeText(const ASN1_TIME* time);
// RFC 2253 order and escaping, with UTF-8 left as it is.
std::string NameText(const X509_NAME* name);
// The bytes a BIO holds.
std::string BioText(BIO* bio);

}  // namespace qv::crypto::internal
