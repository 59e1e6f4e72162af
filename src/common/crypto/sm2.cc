/*
 * Wraps OpenSSL's SM2 and SM3: one-shot and incremental SM3 digests, and an Sm2Key that generates,
 * loads, exports, signs and verifies. Keys come from key generation, PEM text or a DER
 * certificate, and are held in a shared_ptr, so copies of an Sm2Key share one EVP_PKEY. Sign and
 * Verify each build a fresh context through MakeSm2Context, bound to an identity. SslFailure turns
 * every failure into an Error that carries OpenSSL's reason.
 */
#include "common/crypto/sm2.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/crypto/openssl_error.h"
#include "common/crypto/openssl_ptr.h"
#include "common/crypto/x509_parts.h"

namespace qv::crypto {

using internal::Bio;
using internal::SslFailure;

void Sm2Key::KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

common::Result<std::string> Sm3(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sm3(), nullptr) != 1) {
    return SslFailure("sm3");
  }
  return std::string(reinterpret_cast<char*>(digest), length);
}

void Sm3Hasher::ContextFree::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Sm3Hasher::Sm3Hasher() : context_(EVP_MD_CTX_new()) {
  // A failed allocation or init is recorded here rather than reported, and Finish reports it.
  failed_ = !context_ || EVP_DigestInit_ex(context_.get(), EVP_sm3(), nullptr) != 1;
}

void Sm3Hasher::Update(std::string_view piece) {
  // failed_ is sticky: after one failure, later pieces are skipped and Finish fails.
  if (!failed_) failed_ = EVP_DigestUpdate(context_.get(), piece.data(), piece.size()) != 1;
}

common::Result<std::string> Sm3Hasher::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (failed_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
    failed_ = true;
    return SslFailure("sm3");
  }
  return std::string(reinterpret_cast<char*>(digest), length);
}

common::Result<Sm2Key> Sm2Key::Generate() {
  // A null library context and a null property query select OpenSSL's defaults.
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_generate(context.get(), &key) != 1) {
    return SslFailure("sm2 key generation");
  }
  return Sm2Key(key);
}

common::Result<Sm2Key> Sm2Key::FromPrivatePem(std::string_view pem) {
  // The BIO reads the PEM bytes in place; they outlive it, since it is freed when this call
  // returns.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) return SslFailure("private key");
  return Sm2Key(key);
}

common::Result<Sm2Key> Sm2Key::FromCertificate(std::string_view certificate_der) {
  auto certificate = internal::ParseCertificate(certificate_der);
  if (!certificate) return std::unexpected(certificate.error());
  // X509_get_pubkey gives a new reference, which the Sm2Key owns; the certificate is freed on
  // return.
  EVP_PKEY* key = X509_get_pubkey(certificate->get());
  if (key == nullptr) return SslFailure("certificate public key");
  return Sm2Key(key);
}

common::Result<Sm2Key> Sm2Key::FromPublicPem(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) return SslFailure("public key");
  return Sm2Key(key);
}

common::Result<std::string> Sm2Key::PublicPem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) return SslFailure("public key");
  return internal::BioText(bio.get());
}

common::Result<std::string> Sm2Key::PrivatePem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return SslFailure("private key");
  }
  return internal::BioText(bio.get());
}

common::Result<std::string> Sm2Key::Sign(std::string_view data) const {
  // Signing always binds the default identity; only Verify takes another one.
  auto context = internal::MakeSm2Context(key_.get(), true, kSm2DefaultId);
  if (!context) return std::unexpected(context.error());
  size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // This first call has no buffer, so it only reports the largest size a signature can take.
  if (EVP_DigestSign((*context)->get(), nullptr, &length, bytes, data.size()) != 1)
    return SslFailure("sm2 sign");
  std::string signature(length, '\0');
  if (EVP_DigestSign((*context)->get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     bytes, data.size()) != 1) {
    return SslFailure("sm2 sign");
  }
  // The DER encoding of r and s can be shorter than the size reported, so the string is cut to
  // what was written.
  signature.resize(length);
  return signature;
}

common::Status Sm2Key::Verify(std::string_view data, std::string_view signature,
                              std::string_view identity) const {
  auto context = internal::MakeSm2Context(key_.get(), false, identity);
  if (!context) return std::unexpected(context.error());
  // Any result other than 1 fails: a signature that does not match and an error inside OpenSSL
  // both count.
  if (EVP_DigestVerify((*context)->get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1) {
    return SslFailure("the SM2 signature does not verify");
  }
  return {};
}

}  // namespace qv::crypto
