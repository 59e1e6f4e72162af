/*
 * Builds, reads and checks X.509 certificates through OpenSSL. MakeCertificate fills in a v3
 * certificate from a request and signs it with SM2 under the issuer key; with no issuer DER the
 * certificate names itself as issuer. ReadCertificate gathers names, dates, the SM3 fingerprint,
 * the key type and the extension flags. VerifyWithCertificate checks a signature with the
 * certificate's key: it tries each given identity for SM2 keys and uses a named digest for other
 * keys. CertificatesFrom accepts one DER certificate or a PEM bundle and fails if any PEM
 * certificate block cannot be read.
 */
#include "common/crypto/certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/crypto/digest.h"
#include "common/crypto/x509_parts.h"

namespace qv::crypto {

namespace {

using internal::Bio;
using internal::SslFailure;
using internal::X509Ptr;
constexpr std::string_view kPemCertificate = "-----BEGIN CERTIFICATE-----";

using Extension = std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION, X509_EXTENSION_free>>;

// The context gives the extension access to both certificates, which is what "hash" for the
// subject key identifier needs. The value uses OpenSSL's configuration syntax, such as
// "critical,CA:TRUE". A bad value gives false.
bool addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// `digits` sets the letter case. Each byte becomes two characters, high nibble first.
std::string hex(const unsigned char* bytes, size_t length, const char* digits) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xf];
  }
  return text;
}

std::string serialText(X509* certificate) {
  std::unique_ptr<BIGNUM, OpenSslFree<BIGNUM, BN_free>> number(
      ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
  if (!number) return {};
  // BN_bn2hex gives upper-case hex. A conversion failure leaves the serial empty.
  char* text = BN_bn2hex(number.get());
  std::string serial = text == nullptr ? "" : text;
  OPENSSL_free(text);
  return serial;
}

const char* keyType(EVP_PKEY* key) {
  if (key == nullptr) return "";
  if (EVP_PKEY_is_a(key, "SM2")) return "SM2";
  if (EVP_PKEY_is_a(key, "RSA")) return "RSA";
  if (EVP_PKEY_is_a(key, "EC")) return "EC";
  const char* name = EVP_PKEY_get0_type_name(key);
  return name == nullptr ? "unknown" : name;
}

// The extensions marked critical that OpenSSL has no handler for.
std::vector<std::string> unknownCriticalExtensions(X509* certificate) {
  std::vector<std::string> unknown;
  for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
    X509_EXTENSION* extension = X509_get_ext(certificate, i);
    // Extensions that are not critical, or that OpenSSL can handle, are skipped. The OID is
    // written in dotted numeric form, cut to the buffer's size.
    if (!X509_EXTENSION_get_critical(extension) || X509_supported_extension(extension)) continue;
    char oid[128] = {};
    OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(extension), 1);
    unknown.emplace_back(oid);
  }
  return unknown;
}

}  // namespace

common::Result<std::string> MakeCertificate(const CertificateRequest& request,
                                            const Sm2Key& subject_key, const Sm2Key& issuer_key,
                                            std::string_view issuer_der) {
  X509Ptr certificate(X509_new());
  if (!certificate) return SslFailure("certificate");
  X509Ptr issuer;
  // With an empty issuer DER the certificate signs as itself, so the issuer name becomes its own
  // subject name.
  if (!issuer_der.empty()) {
    auto parsed = internal::ParseCertificate(issuer_der);
    if (!parsed) return std::unexpected(parsed.error());
    issuer = std::move(*parsed);
  }
  X509* x = certificate.get();
  X509_NAME* subject = X509_get_subject_name(x);
  // The country is always "CN". The organization and common name come from the request.
  X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(
      subject, "O", MBSTRING_UTF8,
      reinterpret_cast<const unsigned char*>(request.subject_organization.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(
      subject, "CN", MBSTRING_UTF8,
      reinterpret_cast<const unsigned char*>(request.subject_common_name.c_str()), -1, -1, 0);
  std::string constraints = "CA:FALSE";
  // A CA gets a critical constraint, plus a path length only when path_length >= 0: 0 gives
  // "critical,CA:TRUE,pathlen:0". Other certificates get a non-critical "CA:FALSE".
  if (request.is_ca) {
    constraints = "critical,CA:TRUE";
    if (request.path_length >= 0) constraints += ",pathlen:" + std::to_string(request.path_length);
  }
  std::string key_usage = request.key_usage;
  // An empty key usage falls back to certificate signing and CRL signing for a CA, and to signing
  // and non-repudiation for other certificates.
  if (key_usage.empty()) {
    key_usage =
        request.is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,nonRepudiation";
  }
  X509* signer = issuer ? issuer.get() : x;
  // Version value 2 means X.509 v3. The chain stops at the first step that fails.
  bool made = X509_set_version(x, 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(x), request.serial) == 1 &&
              X509_set_issuer_name(x, X509_get_subject_name(signer)) == 1 &&
              ASN1_TIME_set(X509_getm_notBefore(x), request.not_before) != nullptr &&
              ASN1_TIME_set(X509_getm_notAfter(x), request.not_after) != nullptr &&
              X509_set_pubkey(x, subject_key.get()) == 1 &&
              addExtension(x, signer, NID_basic_constraints, constraints) &&
              addExtension(x, signer, NID_key_usage, key_usage) &&
              addExtension(x, signer, NID_subject_key_identifier, "hash");
  if (made && request.time_stamping)
    made = addExtension(x, signer, NID_ext_key_usage, "critical,timeStamping");
  if (!made) return SslFailure("certificate fields");
  // The signature always uses issuer_key, including for a self-signed certificate.
  auto context = internal::MakeSm2Context(issuer_key.get(), true, kSm2DefaultId);
  if (!context) return std::unexpected(context.error());
  if (X509_sign_ctx(x, (*context)->get()) <= 0) return SslFailure("certificate signature");
  std::string der = internal::DerOf(x);
  if (der.empty()) return SslFailure("certificate encoding");
  return der;
}

common::Result<CertificateFacts> ReadCertificate(std::string_view certificate_der) {
  auto parsed = internal::ParseCertificate(certificate_der);
  if (!parsed) return std::unexpected(parsed.error());
  X509* certificate = parsed->get();
  CertificateFacts facts;
  char name[256] = {};
  // A common name longer than the buffer is cut short. A missing one leaves the name empty.
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
  facts.subject_common_name = name;
  facts.subject = internal::NameText(X509_get_subject_name(certificate));
  facts.issuer = internal::NameText(X509_get_issuer_name(certificate));
  facts.serial = serialText(certificate);
  // The fingerprint is the SM3 of the DER bytes in lower-case hex. It stays unset if hashing
  // fails.
  if (auto sm3 = Sm3(certificate_der)) {
    facts.sm3 =
        hex(reinterpret_cast<const unsigned char*>(sm3->data()), sm3->size(), "0123456789abcdef");
  }
  facts.not_before = internal::TimeText(X509_get0_notBefore(certificate));
  facts.not_after = internal::TimeText(X509_get0_notAfter(certificate));
  facts.key_type = keyType(X509_get0_pubkey(certificate));
  // The flags below are OpenSSL's reading of the extensions, made on first use.
  const uint32_t flags = X509_get_extension_flags(certificate);
  facts.is_ca = (flags & EXFLAG_CA) != 0;
  // Without a key-usage extension, signs_documents keeps the value CertificateFacts starts with.
  if ((flags & EXFLAG_KUSAGE) != 0) {
    facts.signs_documents =
        (X509_get_key_usage(certificate) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0;
  }
  facts.time_stamping =
      (flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(certificate) & XKU_TIMESTAMP);
  if (const ASN1_OCTET_STRING* key_id = X509_get0_subject_key_id(certificate)) {
    // The raw identifier bytes are kept as they are, not as hex.
    facts.subject_key_id.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(key_id)),
                                static_cast<size_t>(ASN1_STRING_length(key_id)));
  }
  facts.unknown_critical_extensions = unknownCriticalExtensions(certificate);
  return facts;
}

common::Status VerifyWithCertificate(std::string_view certificate_der,
                                     std::string_view digest_method, std::string_view data,
                                     std::string_view signature,
                                     const std::vector<std::string_view>& sm2_identities) {
  auto key = Sm2Key::FromCertificate(certificate_der);
  if (!key) return std::unexpected(key.error());
  // SM2 signatures depend on the signer's identity, so each identity is tried in turn and the
  // first that verifies wins. An empty list fails with the message above, and otherwise the last
  // failure is returned.
  if (EVP_PKEY_is_a(key->get(), "SM2")) {
    common::Status verified = common::Fail("no identity to verify the SM2 signature under");
    for (std::string_view identity : sm2_identities) {
      verified = key->Verify(data, signature, identity);
      if (verified) break;
    }
    return verified;
  }
  const EVP_MD* digest = DigestNamed(digest_method);
  if (digest == nullptr)
    return common::Fail("unknown digest method \"" + std::string(digest_method) + "\"");
  MdContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key->get()) != 1)
    return SslFailure("verify init");
  // Only 1 means a good signature. A bad signature and an internal error both fail.
  if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1) {
    return SslFailure("the signature does not verify");
  }
  return {};
}

bool AlgorithmFitsKey(std::string_view algorithm, std::string_view certificate_der) {
  auto certificate = internal::ParseCertificate(certificate_der);
  if (!certificate) return false;
  const std::string type = keyType(X509_get0_pubkey(certificate->get()));
  // OBJ_txt2nid takes a short name, a long name or a dotted OID. OBJ_find_sigid_algs splits a
  // signature algorithm into its digest and key algorithms, and any other name gives false.
  const int nid = OBJ_txt2nid(std::string(algorithm).c_str());
  int digest_nid = NID_undef;
  int key_nid = NID_undef;
  if (nid == NID_undef || OBJ_find_sigid_algs(nid, &digest_nid, &key_nid) != 1) return false;
  // An SM2 key fits only SM2-with-SM3. An RSA key fits any RSA signature algorithm, for example
  // "sha256WithRSAEncryption". An EC key fits any ECDSA algorithm, and other key types fit none.
  if (type == "SM2") return nid == NID_SM2_with_SM3;
  if (type == "RSA") return key_nid == NID_rsaEncryption;
  if (type == "EC") return key_nid == NID_X9_62_id_ecPublicKey;
  return false;
}

common::Result<std::string> CertificateDer(std::string_view pem_or_der) {
  auto all = CertificatesFrom(pem_or_der);
  if (!all) return std::unexpected(all.error());
  // A successful CertificatesFrom always holds at least one certificate, so front() is the first
  // one.
  return std::move(all->front());
}

common::Result<std::vector<std::string>> CertificatesFrom(std::string_view pem_or_der) {
  std::vector<std::string> certificates;
  // Text with no PEM header is taken as one DER certificate, which must parse.
  if (pem_or_der.find("-----BEGIN") == std::string_view::npos) {
    if (auto parsed = internal::ParseCertificate(pem_or_der); !parsed)
      return std::unexpected(parsed.error());
    certificates.emplace_back(pem_or_der);
    return certificates;
  }
  Bio bio(BIO_new_mem_buf(pem_or_der.data(), static_cast<int>(pem_or_der.size())));
  if (!bio) return SslFailure("certificate");
  // Reading stops at the first block that cannot be read or at the end of the text.
  while (X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)})
    certificates.push_back(internal::DerOf(certificate.get()));
  // The failed read that ends the loop leaves an error on OpenSSL's queue, and later calls must
  // not see it.
  ERR_clear_error();  // the read that ends the bundle
  size_t blocks = 0;
  for (size_t at = pem_or_der.find(kPemCertificate); at != std::string_view::npos;
       at = pem_or_der.find(kPemCertificate, at + 1)) {
    ++blocks;
  }
  if (certificates.empty()) return common::Fail("certificate: no certificate in the PEM text");
  // The CERTIFICATE headers are counted to find blocks that were skipped: 3 headers and 2
  // certificates read gives "1 of 3 PEM certificates cannot be read".
  if (certificates.size() < blocks) {
    return common::Fail("certificate: " + std::to_string(blocks - certificates.size()) + " of " +
                        std::to_string(blocks) + " PEM certificates cannot be read");
  }
  return certificates;
}

common::Result<std::string> CertificatePem(std::string_view certificate_der) {
  // The DER is parsed first, so bytes that are not a certificate are never written out as PEM.
  auto certificate = internal::ParseCertificate(certificate_der);
  if (!certificate) return std::unexpected(certificate.error());
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate->get()) != 1)
    return SslFailure("certificate");
  return internal::BioText(bio.get());
}

}  // namespace qv::crypto
