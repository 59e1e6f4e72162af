/*
 * Shared OpenSSL helpers: failure reporting, SM2 signing and verifying contexts, and conversions
 * from certificates, times, names and memory BIOs to plain strings. When OpenSSL fails, the text
 * conversions answer an empty string rather than an error.
 */
#include "common/crypto/x509_parts.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>

#include "common/crypto/openssl_error.h"
#include "common/crypto/sm2.h"

namespace qv::crypto::internal {

std::unexpected<common::Error> SslFailure(std::string_view what) {
  return std::unexpected(OpenSslError(what));
}

common::Result<std::unique_ptr<Sm2Context>> MakeSm2Context(EVP_PKEY* key, bool sign,
                                                           std::string_view id) {
  auto context = std::make_unique<Sm2Context>();
  context->digest.reset(EVP_MD_CTX_new());
  context->key.reset(EVP_PKEY_CTX_new(key, nullptr));
  if (!context->digest || !context->key ||
      EVP_PKEY_CTX_set1_id(context->key.get(), id.data(), id.size()) <= 0) {
    return SslFailure("sm2 context");
  }
  EVP_MD_CTX_set_pkey_ctx(context->digest.get(), context->key.get());
  const int initialised =
      sign ? EVP_DigestSignInit(context->get(), nullptr, EVP_sm3(), nullptr, key)
           : EVP_DigestVerifyInit(context->get(), nullptr, EVP_sm3(), nullptr, key);
  if (initialised != 1) return SslFailure("sm2 init");
  return context;
}

common::Result<X509Ptr> ParseCertificate(std::string_view der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr certificate(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
  if (!certificate) return SslFailure("certificate");
  if (X509_get_signature_nid(certificate.get()) == NID_SM2_with_SM3) {
    // On failure the string is freed here; on success X509_set0_distinguishing_id takes ownership
    // of it, so it is not freed.
    ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
    if (id == nullptr ||
        ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kSm2DefaultId.data()),
                              static_cast<int>(kSm2DefaultId.size())) != 1) {
      ASN1_OCTET_STRING_free(id);
      return SslFailure("certificate identity");
    }
    X509_set0_distinguishing_id(certificate.get(), id);
  }
  return certificate;
}

std::string DerOf(X509* certificate) {
  unsigned char* der = nullptr;
  // With a null output pointer, i2d_X509 allocates the buffer itself; it is copied, then freed
  // with OPENSSL_free.
  const int length = i2d_X509(certificate, &der);
  if (length <= 0) return {};
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

std::string TimeText(const ASN1_TIME* time) {
  // UTCTime and GeneralizedTime inputs both come out as GeneralizedTime, so every result has a
  // four-digit year.
  ASN1_GENERALIZEDTIME* general = ASN1_TIME_to_generalizedtime(time, nullptr);
  if (general == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(general)),
                   static_cast<size_t>(ASN1_STRING_length(general)));
  ASN1_GENERALIZEDTIME_free(general);
  return text;
}

std::string NameText(const X509_NAME* name) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    return {};
  return BioText(bio.get());
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer points into the BIO's own buffer, so its bytes are copied before the caller frees
  // the BIO.
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace qv::crypto::internal
