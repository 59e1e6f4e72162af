#include "common/crypto/sm2.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/crypto/digest.h"
#include "common/crypto/openssl_error.h"
#include "common/crypto/openssl_ptr.h"

namespace qv::crypto {

namespace {

using Bio = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION, X509_EXTENSION_free>>;

std::unexpected<common::Error> sslFailure(std::string_view what) {
  return std::unexpected(OpenSslError(what));
}

// A digest-sign or digest-verify context for SM2/SM3 bound to the default identity. The digest
// context does not own the key context it is given, so both are held here; the digest context
// goes first.
struct Sm2Context {
  PkeyContext key;
  MdContext digest;
  EVP_MD_CTX* get() const { return digest.get(); }
};

common::Result<std::unique_ptr<Sm2Context>> sm2Context(EVP_PKEY* key, bool sign) {
  auto context = std::make_unique<Sm2Context>();
  context->digest.reset(EVP_MD_CTX_new());
  context->key.reset(EVP_PKEY_CTX_new(key, nullptr));
  if (!context->digest || !context->key ||
      EVP_PKEY_CTX_set1_id(context->key.get(), kSm2DefaultId.data(), kSm2DefaultId.size()) <= 0) {
    return sslFailure("sm2 context");
  }
  EVP_MD_CTX_set_pkey_ctx(context->digest.get(), context->key.get());
  const int initialised =
      sign ? EVP_DigestSignInit(context->get(), nullptr, EVP_sm3(), nullptr, key)
           : EVP_DigestVerifyInit(context->get(), nullptr, EVP_sm3(), nullptr, key);
  if (initialised != 1) return sslFailure("sm2 init");
  return context;
}

common::Result<Certificate> parseCertificate(std::string_view der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  Certificate certificate(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
  if (!certificate) return sslFailure("certificate");
  return certificate;
}

std::string asn1Time(const ASN1_TIME* time) {
  ASN1_GENERALIZEDTIME* general = ASN1_TIME_to_generalizedtime(time, nullptr);
  if (general == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(general)),
                   static_cast<size_t>(ASN1_STRING_length(general)));
  ASN1_GENERALIZEDTIME_free(general);
  return text;
}

// RFC 2253 order and escaping, with UTF-8 left as it is.
std::string distinguishedName(const X509_NAME* name) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

bool addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

}  // namespace

void Sm2Key::KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

common::Result<std::string> Sm3(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sm3(), nullptr) != 1) {
    return sslFailure("sm3");
  }
  return std::string(reinterpret_cast<char*>(digest), length);
}

common::Result<Sm2Key> Sm2Key::Generate() {
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_generate(context.get(), &key) != 1) {
    return sslFailure("sm2 key generation");
  }
  return Sm2Key(key);
}

common::Result<Sm2Key> Sm2Key::FromPrivatePem(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) return sslFailure("private key");
  return Sm2Key(key);
}

common::Result<Sm2Key> Sm2Key::FromCertificate(std::string_view certificate_der) {
  auto certificate = parseCertificate(certificate_der);
  if (!certificate) return std::unexpected(certificate.error());
  EVP_PKEY* key = X509_get_pubkey(certificate->get());
  if (key == nullptr) return sslFailure("certificate public key");
  return Sm2Key(key);
}

common::Result<std::string> Sm2Key::PrivatePem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return sslFailure("private key");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

common::Result<std::string> Sm2Key::Sign(std::string_view data) const {
  auto context = sm2Context(key_.get(), true);
  if (!context) return std::unexpected(context.error());
  size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_DigestSign((*context)->get(), nullptr, &length, bytes, data.size()) != 1)
    return sslFailure("sm2 sign");
  std::string signature(length, '\0');
  if (EVP_DigestSign((*context)->get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     bytes, data.size()) != 1) {
    return sslFailure("sm2 sign");
  }
  signature.resize(length);
  return signature;
}

common::Status Sm2Key::Verify(std::string_view data, std::string_view signature) const {
  auto context = sm2Context(key_.get(), false);
  if (!context) return std::unexpected(context.error());
  if (EVP_DigestVerify((*context)->get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1) {
    return sslFailure("the SM2 signature does not verify");
  }
  return {};
}

common::Result<std::string> MakeCertificate(const CertificateRequest& request,
                                            const Sm2Key& subject_key, const Sm2Key& issuer_key,
                                            std::string_view issuer_der) {
  Certificate certificate(X509_new());
  if (!certificate) return sslFailure("certificate");
  Certificate issuer;
  if (!issuer_der.empty()) {
    auto parsed = parseCertificate(issuer_der);
    if (!parsed) return std::unexpected(parsed.error());
    issuer = std::move(*parsed);
  }
  X509* x = certificate.get();
  X509_NAME* subject = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(
      subject, "O", MBSTRING_UTF8,
      reinterpret_cast<const unsigned char*>(request.subject_organization.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(
      subject, "CN", MBSTRING_UTF8,
      reinterpret_cast<const unsigned char*>(request.subject_common_name.c_str()), -1, -1, 0);
  const bool made =
      X509_set_version(x, 2) == 1 &&
      ASN1_INTEGER_set(X509_get_serialNumber(x), request.serial) == 1 &&
      X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer.get()) : subject) == 1 &&
      ASN1_TIME_set(X509_getm_notBefore(x), request.not_before) != nullptr &&
      ASN1_TIME_set(X509_getm_notAfter(x), request.not_after) != nullptr &&
      X509_set_pubkey(x, subject_key.get()) == 1 &&
      addExtension(x, issuer ? issuer.get() : x, NID_basic_constraints,
                   request.is_ca ? "critical,CA:TRUE" : "CA:FALSE") &&
      addExtension(x, issuer ? issuer.get() : x, NID_key_usage,
                   request.is_ca ? "critical,keyCertSign,cRLSign"
                                 : "critical,digitalSignature,nonRepudiation");
  if (!made) return sslFailure("certificate fields");
  auto context = sm2Context(issuer_key.get(), true);
  if (!context) return std::unexpected(context.error());
  if (X509_sign_ctx(x, (*context)->get()) <= 0) return sslFailure("certificate signature");
  unsigned char* der = nullptr;
  const int length = i2d_X509(x, &der);
  if (length <= 0) return sslFailure("certificate encoding");
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

common::Result<CertificateFacts> ReadCertificate(std::string_view certificate_der) {
  auto certificate = parseCertificate(certificate_der);
  if (!certificate) return std::unexpected(certificate.error());
  CertificateFacts facts;
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate->get()), NID_commonName, name,
                            sizeof name);
  facts.subject_common_name = name;
  facts.subject = distinguishedName(X509_get_subject_name(certificate->get()));
  facts.not_before = asn1Time(X509_get0_notBefore(certificate->get()));
  facts.not_after = asn1Time(X509_get0_notAfter(certificate->get()));
  return facts;
}

common::Status VerifyWithCertificate(std::string_view certificate_der,
                                     std::string_view digest_method, std::string_view data,
                                     std::string_view signature) {
  auto key = Sm2Key::FromCertificate(certificate_der);
  if (!key) return std::unexpected(key.error());
  if (EVP_PKEY_is_a(key->get(), "SM2")) return key->Verify(data, signature);
  const EVP_MD* digest = DigestNamed(digest_method);
  if (digest == nullptr)
    return common::Fail("unknown digest method \"" + std::string(digest_method) + "\"");
  MdContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key->get()) != 1)
    return sslFailure("verify init");
  if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1) {
    return sslFailure("the signature does not verify");
  }
  return {};
}

common::Result<std::string> CertificateDer(std::string_view pem_or_der) {
  if (!pem_or_der.starts_with("-----BEGIN")) {
    if (auto parsed = parseCertificate(pem_or_der); !parsed) return std::unexpected(parsed.error());
    return std::string(pem_or_der);
  }
  Bio bio(BIO_new_mem_buf(pem_or_der.data(), static_cast<int>(pem_or_der.size())));
  Certificate certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!certificate) return sslFailure("certificate");
  unsigned char* encoded = nullptr;
  const int length = i2d_X509(certificate.get(), &encoded);
  if (length <= 0) return sslFailure("certificate");
  std::string der(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
  OPENSSL_free(encoded);
  return der;
}

common::Result<std::string> CertificatePem(std::string_view certificate_der) {
  auto certificate = parseCertificate(certificate_der);
  if (!certificate) return std::unexpected(certificate.error());
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate->get()) != 1)
    return sslFailure("certificate");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace qv::crypto
