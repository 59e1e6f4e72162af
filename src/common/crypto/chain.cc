/*
 * Verifies a leaf certificate's chain against given anchors at a chosen moment, and parses and
 * issues revocation lists. VerifyChain puts the anchors in an X509 store and the intermediates in
 * a stack, then lets OpenSSL build the path. A callback records every complaint instead of
 * stopping at the first, and judge turns them into one verdict. Only a trusted chain goes on to
 * checkRevocation, which walks each certificate and its issuer on the built chain, and only a
 * chain still trusted after that reaches checkLeafUse. Notes gather on the outcome through these
 * steps and are carried over whenever a later step replaces the verdict.
 */
#include "common/crypto/chain.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <optional>

#include "common/crypto/openssl_error.h"
#include "common/crypto/x509_parts.h"
#include "common/moments.h"

namespace qv::crypto {

namespace {

using internal::Bio;
using internal::CrlPtr;
using internal::SslFailure;
using internal::X509Ptr;
using Store = std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE, X509_STORE_free>>;
using StoreContext =
    std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Frees each certificate and then the stack itself, so Certificates owns the intermediates that
// VerifyChain hands over with release().
void freeCertificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }
using Certificates = std::unique_ptr<STACK_OF(X509), OpenSslFree<STACK_OF(X509), freeCertificates>>;

// One complaint OpenSSL made while it built and checked the chain.
struct Finding {
  // An X509_V_ERR_ code as reported by the store context.
  int error = 0;
  std::string subject;  // of the certificate it concerns
};

// Records every complaint and lets OpenSSL go on, so that all of them are known at the end.
int collectFindings(int ok, X509_STORE_CTX* context) {
  // A zero ok marks a step OpenSSL rejected. The vector is found through the context's app data,
  // which VerifyChain sets before X509_verify_cert runs.
  if (ok == 0) {
    auto* findings = static_cast<std::vector<Finding>*>(X509_STORE_CTX_get_app_data(context));
    X509* current = X509_STORE_CTX_get_current_cert(context);
    findings->push_back({X509_STORE_CTX_get_error(context),
                         current ? internal::NameText(X509_get_subject_name(current)) : ""});
  }
  // Returning 1 makes OpenSSL go on past the error. Returning 0 would stop at the first complaint,
  // and the verdict would then depend on which check ran first.
  return 1;
}

// What a complaint means for the verdict, and its short code.
struct Meaning {
  ChainVerdict verdict;
  const char* reason;
};

// Any code not listed here falls to kUnknown with "unverifiable".
Meaning meaningOf(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
      // A missing issuer, a self-signed certificate that is no anchor, a rejected or untrusted
      // certificate and an overlong path all mean no anchor was reached.
      return {ChainVerdict::kUntrusted, "untrusted"};
    case X509_V_ERR_INVALID_CA:
      return {ChainVerdict::kUntrusted, "not-a-ca"};
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return {ChainVerdict::kUntrusted, "path-length"};
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
      return {ChainVerdict::kUntrusted, "issuer-key-usage"};
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return {ChainVerdict::kFailed, "not-yet-valid"};
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return {ChainVerdict::kFailed, "expired"};
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return {ChainVerdict::kFailed, "chain-signature"};
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return {ChainVerdict::kUnknown, "unknown-critical-extension"};
    default:
      return {ChainVerdict::kUnknown, "unverifiable"};
  }
}

// The outcome of the complaints. A critical extension nobody here knows leaves the chain unknown;
// else a chain that reaches no anchor is untrusted whatever else is wrong with it; one that
// reaches an anchor fails on a false link or a date; anything else is unknown.
ChainOutcome judge(const std::vector<Finding>& findings) {
  // Returns the earliest finding, in OpenSSL's reporting order, whose code matches. The pointer
  // points into findings, which outlives every use here.
  auto first = [&findings](auto matches) -> const Finding* {
    for (const auto& finding : findings) {
      if (matches(finding.error)) return &finding;
    }
    return nullptr;
  };
  const Finding* chosen =
      first([](int error) { return error == X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION; });
  // Each pass runs only while nothing is chosen, so the order of the list is the priority. For
  // example, with findings {CERT_HAS_EXPIRED, UNABLE_TO_GET_ISSUER_CERT_LOCALLY}, the kUntrusted
  // pass picks the issuer error, and the chain is "untrusted" even though the expiry came first.
  for (ChainVerdict verdict :
       {ChainVerdict::kUntrusted, ChainVerdict::kFailed, ChainVerdict::kUnknown}) {
    if (chosen == nullptr)
      chosen = first([verdict](int error) { return meaningOf(error).verdict == verdict; });
  }
  // With no complaints at all, the chain is trusted, with an empty reason and detail.
  if (chosen == nullptr) return {ChainVerdict::kTrusted, "", "", {}};
  const Meaning meaning = meaningOf(chosen->error);
  // The detail is OpenSSL's text for the code, followed by the subject in parentheses when one was
  // recorded.
  return {meaning.verdict,
          meaning.reason,
          std::string(X509_verify_cert_error_string(chosen->error)) +
              (chosen->subject.empty() ? "" : " (" + chosen->subject + ")"),
          {}};
}

std::optional<time_t> epochOf(const ASN1_TIME* time) {
  std::tm parts{};
  // The fields are read as UTC through timegm. A null or unreadable time gives nullopt, which
  // checkRevocation treats as a revocation in time.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  return timegm(&parts);
}

// Whether `list` was signed by the key of `issuer`; SM2 under the default identity, which
// OpenSSL's own check of a list does not apply.
bool signedBy(X509_CRL* list, X509* issuer) {
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  if (key == nullptr) return false;
  // Keys other than SM2 use OpenSSL's own list check unchanged.
  if (!EVP_PKEY_is_a(key, "SM2")) return X509_CRL_verify(list, key) == 1;
  unsigned char* tbs = nullptr;
  // Re-encodes the signed part of the list, so the SM2 check can run over those bytes with an
  // identity.
  const int tbs_length = i2d_re_X509_CRL_tbs(list, &tbs);
  if (tbs_length <= 0) return false;
  // The bytes are copied so OpenSSL's buffer can be freed before verifying.
  const std::string signed_bytes(reinterpret_cast<char*>(tbs), static_cast<size_t>(tbs_length));
  OPENSSL_free(tbs);
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_CRL_get0_signature(list, &signature, &algorithm);
  // Uses the same default identity that MakeRevocationList signs under, so lists made there verify
  // here.
  auto context = internal::MakeSm2Context(key, false, kSm2DefaultId);
  return context && signature != nullptr &&
         EVP_DigestVerify((*context)->get(), ASN1_STRING_get0_data(signature),
                          static_cast<size_t>(ASN1_STRING_length(signature)),
                          reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                          signed_bytes.size()) == 1;
}

common::Result<CrlPtr> parseList(std::string_view der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  CrlPtr list(d2i_X509_CRL(nullptr, &data, static_cast<long>(der.size())));
  if (!list) return SslFailure("revocation list");
  return list;
}

// Looks every certificate of `chain` but its anchor up in the lists of its issuer.
void checkRevocation(STACK_OF(X509) * chain, const ChainQuery& query, ChainOutcome& outcome) {
  // With no lists configured, revocation is skipped with one note, and the verdict stays trusted.
  if (query.revocation_lists.empty()) {
    outcome.notes.push_back("no revocation lists are configured: revocation was not checked");
    return;
  }
  std::vector<CrlPtr> lists;
  for (const auto& der : query.revocation_lists) {
    // A list that fails to parse is dropped without a note. The certificates it would cover then
    // get the "not checked" note below.
    if (auto list = parseList(der)) lists.push_back(std::move(*list));
  }
  // The chain runs from the leaf at index 0 up to the anchor. Stopping at i + 1 < count leaves out
  // the anchor, which has no issuer on the chain. For a chain of leaf, intermediate and root, i=0
  // checks the leaf against the intermediate, and i=1 checks the intermediate against the root.
  for (int i = 0; i + 1 < sk_X509_num(chain); ++i) {
    X509* certificate = sk_X509_value(chain, i);
    X509* issuer = sk_X509_value(chain, i + 1);
    const std::string subject = internal::NameText(X509_get_subject_name(certificate));
    bool covered = false;
    for (const auto& list : lists) {
      // A list is matched to the certificate by issuer name. It must then also verify with the key
      // of the issuer actually on the chain, so a list under the same name but another key is
      // noted and skipped.
      if (X509_NAME_cmp(X509_CRL_get_issuer(list.get()), X509_get_issuer_name(certificate)) != 0)
        continue;
      if (!signedBy(list.get(), issuer)) {
        outcome.notes.push_back("a revocation list naming " +
                                internal::NameText(X509_CRL_get_issuer(list.get())) +
                                " as its issuer does not verify with the issuer's key: not used");
        continue;
      }
      // Any verifying list of the issuer covers the certificate, whether or not it names it.
      covered = true;
      X509_REVOKED* entry = nullptr;
      if (X509_CRL_get0_by_cert(list.get(), &entry, certificate) != 1 || entry == nullptr) continue;
      const auto when = epochOf(X509_REVOKED_get0_revocationDate(entry));
      const std::string date = when ? common::GeneralizedTimeText(*when) : "an unreadable date";
      // With revoked_before = 1000, a revocation dated 900 fails the chain, while one dated 1100
      // only adds a note below.
      if (!when || *when <= query.revoked_before) {
        // The assignment replaces the whole outcome, so the notes gathered so far are passed back
        // in.
        outcome = {ChainVerdict::kFailed, "revoked",
                   "the certificate " + subject + " was revoked on " + date, outcome.notes};
        // The first revocation in time ends all checking. Later certificates on the chain are not
        // looked at.
        return;
      }
      outcome.notes.push_back("the certificate " + subject + " was revoked on " + date +
                              ", after the moment it was used");
    }
    // A missing list only adds a note. It never changes the verdict.
    if (!covered) {
      outcome.notes.push_back("no revocation list of " +
                              internal::NameText(X509_get_issuer_name(certificate)) +
                              " is configured: the revocation of " + subject + " was not checked");
    }
  }
}

// Whether the leaf may be used as asked; a certificate that names no key usage may sign.
void checkLeafUse(X509* leaf, LeafUse use, ChainOutcome& outcome) {
  // The flags tell whether the key usage and extended key usage extensions are present at all.
  const uint32_t flags = X509_get_extension_flags(leaf);
  if (use == LeafUse::kTimeStamping) {
    // A time-stamp leaf must carry an extended key usage naming timeStamping. Its plain key usage
    // is not looked at.
    if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(leaf) & XKU_TIMESTAMP) == 0)
      outcome = {ChainVerdict::kFailed, "key-usage",
                 "the certificate is not allowed to make time stamps (extended key usage)",
                 outcome.notes};
    return;
  }
  // For signing, a leaf with no key usage extension passes. One that has the extension must set
  // digitalSignature or nonRepudiation.
  if ((flags & EXFLAG_KUSAGE) != 0 &&
      (X509_get_key_usage(leaf) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0) {
    outcome = {ChainVerdict::kFailed, "key-usage",
               "the certificate's key usage does not allow signing", outcome.notes};
  }
}

}  // namespace

ChainOutcome VerifyChain(const ChainQuery& query) {
  // This is checked before the leaf is parsed, so an unreadable leaf with no anchors comes out
  // untrusted, not unknown.
  if (query.anchors.empty())
    return {ChainVerdict::kUntrusted, "no-anchors", "no trust anchors are configured", {}};
  auto leaf = internal::ParseCertificate(query.leaf);
  if (!leaf)
    return {ChainVerdict::kUnknown,
            "unreadable-certificate",
            "the certificate cannot be read: " + leaf.error().text,
            {}};
  Store store(X509_STORE_new());
  Certificates intermediates(sk_X509_new_null());
  StoreContext context(X509_STORE_CTX_new());
  if (!store || !intermediates || !context)
    return {ChainVerdict::kUnknown, "unverifiable", OpenSslError("chain").text, {}};
  // Anchors that do not parse are skipped without a note; if none parse, the chain ends untrusted.
  // The store takes its own reference, so anchor may be freed at the end of each pass.
  for (const auto& der : query.anchors) {
    if (auto anchor = internal::ParseCertificate(der))
      X509_STORE_add_cert(store.get(), anchor->get());
  }
  for (const auto& der : query.intermediates) {
    // release() hands the certificate to the stack, which freeCertificates empties.
    if (auto certificate = internal::ParseCertificate(der))
      sk_X509_push(intermediates.get(), certificate->release());
  }
  // Keeps such a leftover error out of the OpenSslError texts below.
  ERR_clear_error();  // an anchor given twice
  std::vector<Finding> findings;
  if (X509_STORE_CTX_init(context.get(), store.get(), leaf->get(), intermediates.get()) != 1)
    return {ChainVerdict::kUnknown, "unverifiable", OpenSslError("chain").text, {}};
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
  // Every validity period is judged at query.at, not at the present time.
  X509_VERIFY_PARAM_set_time(parameters, query.at);
  // An anchor need not be a root: an operator may trust an intermediate authority alone.
  X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
  // Both are set before X509_verify_cert, which calls the callback while it builds and checks the
  // path.
  X509_STORE_CTX_set_app_data(context.get(), &findings);
  X509_STORE_CTX_set_verify_cb(context.get(), collectFindings);
  // Because the callback returns 1, the call's result alone does not decide; the findings do. A
  // failure with no findings means OpenSSL stopped without reporting through the callback.
  if (X509_verify_cert(context.get()) != 1 && findings.empty()) {
    return {
        ChainVerdict::kUnknown, "unverifiable", OpenSslError("the chain cannot be built").text, {}};
  }
  ChainOutcome outcome = judge(findings);
  if (outcome.verdict != ChainVerdict::kTrusted) return outcome;
  // The chain OpenSSL built, leaf first. It is borrowed from context, which lives until this
  // function returns.
  checkRevocation(X509_STORE_CTX_get0_chain(context.get()), query, outcome);
  if (outcome.verdict == ChainVerdict::kTrusted) checkLeafUse(leaf->get(), query.use, outcome);
  return outcome;
}

common::Result<std::vector<std::string>> RevocationListsFrom(std::string_view pem_or_der) {
  std::vector<std::string> lists;
  auto derOf = [](X509_CRL* list) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_CRL(list, &der);
    // std::max keeps a failed encoding (a negative length) from sizing the string; the list then
    // becomes an empty string.
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(std::max(length, 0)));
    OPENSSL_free(der);
    return bytes;
  };
  // Text with no PEM begin marker is read as a single DER list, and its parse failure is returned.
  if (pem_or_der.find("-----BEGIN") == std::string_view::npos) {
    auto list = parseList(pem_or_der);
    if (!list) return std::unexpected(list.error());
    lists.push_back(derOf(list->get()));
    return lists;
  }
  Bio bio(BIO_new_mem_buf(pem_or_der.data(), static_cast<int>(pem_or_der.size())));
  if (!bio) return SslFailure("revocation list");
  // Reading stops at the first read that fails, so the lists before it are kept.
  while (CrlPtr list{PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)})
    lists.push_back(derOf(list.get()));
  ERR_clear_error();  // the read that ends the text
  // PEM text holding no revocation list is an error, not an empty result.
  if (lists.empty()) return common::Fail("revocation list: none in the PEM text");
  return lists;
}

common::Result<std::string> MakeRevocationList(std::string_view issuer_der,
                                               const Sm2Key& issuer_key,
                                               const std::vector<Revocation>& revoked,
                                               time_t this_update, time_t next_update) {
  auto issuer = internal::ParseCertificate(issuer_der);
  if (!issuer) return std::unexpected(issuer.error());
  CrlPtr list(X509_CRL_new());
  if (!list) return SslFailure("revocation list");
  using Time = std::unique_ptr<ASN1_TIME, OpenSslFree<ASN1_TIME, ASN1_TIME_free>>;
  Time last(ASN1_TIME_set(nullptr, this_update));
  Time next(ASN1_TIME_set(nullptr, next_update));
  // Version value 1 encodes a version 2 list.
  bool made = last && next && X509_CRL_set_version(list.get(), 1) == 1 &&
              X509_CRL_set_issuer_name(list.get(), X509_get_subject_name(issuer->get())) == 1 &&
              X509_CRL_set1_lastUpdate(list.get(), last.get()) == 1 &&
              X509_CRL_set1_nextUpdate(list.get(), next.get()) == 1;
  for (const auto& revocation : revoked) {
    // Once one step fails, the remaining revocations are skipped, and the false made reaches the
    // failure return below.
    if (!made) break;
    X509_REVOKED* entry = X509_REVOKED_new();
    Time when(ASN1_TIME_set(nullptr, revocation.when));
    using Integer = std::unique_ptr<ASN1_INTEGER, OpenSslFree<ASN1_INTEGER, ASN1_INTEGER_free>>;
    Integer serial(ASN1_INTEGER_new());
    made = entry != nullptr && when && serial &&
           ASN1_INTEGER_set(serial.get(), revocation.serial) &&
           X509_REVOKED_set_serialNumber(entry, serial.get()) == 1 &&
           X509_REVOKED_set_revocationDate(entry, when.get()) == 1 &&
           X509_CRL_add0_revoked(list.get(), entry) == 1;
    // A successful X509_CRL_add0_revoked gives the entry to the list, so it is freed here only
    // when made is false.
    if (!made) X509_REVOKED_free(entry);
  }
  // Sorting puts the entries in order before the signature fixes the encoding.
  if (!made || X509_CRL_sort(list.get()) != 1) return SslFailure("revocation list fields");
  auto context = internal::MakeSm2Context(issuer_key.get(), true, kSm2DefaultId);
  if (!context) return std::unexpected(context.error());
  // A result of zero or less is a failure.
  if (X509_CRL_sign_ctx(list.get(), (*context)->get()) <= 0)
    return SslFailure("revocation list signature");
  unsigned char* der = nullptr;
  const int length = i2d_X509_CRL(list.get(), &der);
  if (length <= 0) return SslFailure("revocation list encoding");
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

}  // namespace qv::crypto
