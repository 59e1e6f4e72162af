/*
 * Checks each signature that a document's signature list names, and turns the findings into report
 * objects. CheckSignatures reads the list and builds one PackageShape for the whole package. For
 * each entry it then runs a SignatureChecker, which fills a SignatureCheck in place: the
 * description, its references' digests, the signed value in whichever of three forms it takes, and
 * the pages its stamps sit on. finish derives the status, the tri-state outcomes and the problem
 * texts from the checks collected, and the caller then lists the package entries that nothing
 * accounts for. SignatureReportJson turns the results into JSON.
 */
#include "ofd/signature_check.h"

#include <algorithm>
#include <set>

#include "common/base64.h"
#include "common/crypto/certificate.h"
#include "common/crypto/digest.h"
#include "common/crypto/sm2.h"
#include "common/moments.h"
#include "ofd/document_model.h"
#include "ofd/ofd_records.h"
#include "seal/der.h"
#include "seal/ses.h"
#include "seal/signed_data.h"
#include "verify/value_checks.h"

namespace qv::ofd {

namespace {

namespace der = seal::der;
using verify::Check;
using verify::Failed;
using verify::Indeterminate;
using verify::Outcome;
using verify::Passed;

// The largest gap in seconds (86400) allowed between the description's stated time and the time
// inside the signed value; checkTimeAgreement still passes a gap equal to it.
constexpr time_t kDay = 24 * 3600;
// The bound on the documents of one package that the report looks through.
constexpr size_t kMaxDocuments = 1024;

// Recognises a bare SM2 signature. Exactly 64 bytes is accepted without parsing; any other length
// must be one DER SEQUENCE with nothing after it, holding exactly two INTEGERs and nothing else.
// checkSignedValue tries this form only after the SES and SignedData forms have failed.
bool isBareSm2Signature(std::string_view bytes) {
  if (bytes.size() == 64) return true;
  der::Reader outer(bytes);
  auto content = outer.Read(der::kSequence);
  if (!content || !outer.Empty()) return false;
  der::Reader pair(*content);
  return pair.Read(der::kInteger) && pair.Read(der::kInteger) && pair.Empty();
}

// The entries no signature covers by their nature, and where each document keeps its parts.
struct PackageShape {
  // Every document's signature list and every signature's description, signed value and seal.
  std::set<std::string> signature_parts;
  // Holds each located document's folder with its index in OFD.xml; several folders may prefix one
  // entry, so BelongsToAnother picks the longest.
  std::vector<std::pair<std::string, size_t>> document_folders;  // folder, document index

  // Whether `entry` is kept in the folder of another document than `document_index`.
  bool BelongsToAnother(const std::string& entry, size_t document_index) const {
    // Finds the longest folder that prefixes `entry`, and `ours` tells whether any folder of that
    // length belongs to `document_index`. Example: with folders ("Doc_0/", 0) and ("Doc_1/", 1),
    // the entry "Doc_1/Pages/P.xml" and index 0, only "Doc_1/" matches, so the result is true; an
    // entry under no folder gives false.
    std::optional<size_t> longest;
    bool ours = false;
    for (const auto& [folder, index] : document_folders) {
      // Shorter folders are skipped and `ours` is reset when a longer folder appears, so the
      // result does not depend on the order of the folders.
      if (!entry.starts_with(folder) || (longest && folder.size() < *longest)) continue;
      if (!longest || folder.size() > *longest) ours = false;
      longest = folder.size();
      ours = ours || index == document_index;
    }
    return longest && !ours;
  }
};

// Walks every document, up to kMaxDocuments, and not just the checked one, because the checked
// document's entries must be told apart from other documents' entries and from every signature's
// own files. An unreadable list, description or location is skipped silently, so a part missed
// here may then be listed in changed_after.
PackageShape shapeOf(const PackageReader& package) {
  PackageShape shape;
  const size_t count = std::min(DocumentCount(package), kMaxDocuments);
  for (size_t index = 0; index < count; ++index) {
    auto root = LocateDocument(package, index);
    if (!root) continue;
    // The folder is recorded before the signature list is read, so a document without signatures
    // still claims its entries.
    shape.document_folders.emplace_back(FolderOf(root->document_entry), index);
    if (root->signature_list.empty()) continue;
    shape.signature_parts.insert(root->signature_list);
    auto text = package.Read(root->signature_list);
    // A failed read becomes the same error type as a failed parse, so the one test below handles
    // both.
    auto list = text ? ReadSignatures(*text) : std::unexpected(text.error());
    if (!list) continue;
    for (const auto& entry : list->SignatureLocList) {
      auto description = package.Locate(root->signature_list, entry.BaseLoc);
      if (!description) continue;
      shape.signature_parts.insert(*description);
      auto xml = package.Read(*description);
      auto signature = xml ? ReadSignature(*xml) : std::unexpected(xml.error());
      if (!signature) continue;
      // The signed value and the seal file are located relative to the description, the same way
      // SignatureChecker reads them.
      for (const std::string& part : {signature->SignedValue, signature->SealBaseLoc}) {
        if (part.empty()) continue;
        if (auto located = package.Locate(*description, part))
          shape.signature_parts.insert(*located);
      }
    }
  }
  return shape;
}

// Returns the outcome of the first check named `name`: true when it passed, false when it failed,
// and empty when it was indeterminate or no such check was made.
std::optional<bool> outcomeOf(const std::vector<Check>& checks, std::string_view name) {
  for (const auto& check : checks) {
    if (check.name != name) continue;
    if (check.result == Outcome::kIndeterminate) return std::nullopt;
    return check.result == Outcome::kPassed;
  }
  return std::nullopt;
}

// Checks one signature; every finding goes into `check`.
class SignatureChecker {
 public:
  // Keeps references to `package`, `options` and `check`, so all three must outlive the checker.
  // The verification context pairs the trust material with options.now for every certificate
  // check.
  SignatureChecker(const PackageReader& package, std::string list_location,
                   const DocumentModel* document, const CheckOptions& options,
                   const verify::TrustMaterial& trust, SignatureCheck& check)
      : package_(package),
        list_location_(std::move(list_location)),
        document_(document),
        options_(options),
        context_{trust, options.now},
        check_(check) {}

  // Order matters here. The description's bytes must be stored in description_ before
  // checkSignedValue digests or verifies them. check_.time starts as the description's own time so
  // that a seal signature can replace it. A missing or unreadable description ends the run after
  // one check, but a missing signed value still lets the page references be checked.
  void Run() {
    auto description = package_.Read(check_.location);
    if (!description) {
      return add(
          Failed("description", "description-missing", "the signature description is missing"));
    }
    auto signature = ReadSignature(*description);
    if (!signature) {
      return add(
          Indeterminate("description", "description-unreadable",
                        "the signature description is unreadable: " + signature.error().text));
    }
    description_ = std::move(*description);
    // Collects each stamped page once, in first-seen order, even when several stamps share a page.
    for (const auto& stamp : signature->StampAnnotList) {
      if (std::find(check_.pages.begin(), check_.pages.end(), stamp.PageRef) == check_.pages.end())
        check_.pages.push_back(stamp.PageRef);
    }
    check_.time = signature->SignatureDateTime;
    checkReferences(*signature);
    auto value = package_.ReadAt(check_.location, signature->SignedValue);
    if (!value) {
      add(Failed("signed-value", "signed-value-missing", "the signed value is missing"));
    } else {
      checkSignedValue(*value, *signature);
    }
    checkPageReferences(*signature);
  }

  // The entries the signature's references name, as stored.
  const std::set<std::string>& Covered() const { return covered_; }
  // One text per missing or changed reference.
  const std::vector<std::string>& ReferenceProblems() const { return reference_problems_; }

 private:
  void add(Check check) { check_.checks.push_back(std::move(check)); }

  // Merges a verdict into the check. The three certificate reports and time_source are always
  // overwritten, so a verdict without them clears earlier values. The signer and the certificate
  // summary change only when the verdict names a signer.
  void take(verify::ValueVerdict verdict) {
    for (auto& check : verdict.checks) add(std::move(check));
    check_.notes.insert(check_.notes.end(), verdict.notes.begin(), verdict.notes.end());
    if (verdict.signing_time)
      check_.signing_time = common::GeneralizedTimeText(*verdict.signing_time);
    check_.time_source = verdict.time_source;
    if (verdict.signer) {
      check_.signer = verdict.signer->subject;
      check_.certificate = CertificateSummary{verdict.signer->not_before, verdict.signer->not_after,
                                              verdict.signer->expired_now};
    }
    check_.signer_certificate = std::move(verdict.signer);
    check_.seal_maker_certificate = std::move(verdict.seal_maker);
    check_.timestamp_certificate = std::move(verdict.timestamp_authority);
  }

  // Resolves each reference relative to the description and digests its bytes with the
  // description's CheckMethod, or SM3 when none is given. The result is compared with the
  // Base64-decoded CheckValue; a CheckValue that does not decode counts as a mismatch.
  void checkReferences(const Signature& signature) {
    check_.reference_count = signature.ReferenceList.size();
    const std::string method = signature.CheckMethod.empty() ? "SM3" : signature.CheckMethod;
    std::string failure;
    for (const auto& reference : signature.ReferenceList) {
      std::string entry;
      auto content = package_.ReadAt(check_.location, reference.FileRef, &entry);
      // A resolved entry counts as covered even when it cannot be read, so it is not listed again
      // in changed_after.
      if (!entry.empty()) covered_.insert(entry);
      if (!entry.empty() && entry == list_location_) check_.protects_list = true;
      if (!content) {
        check_.missing.push_back(reference.FileRef);
        reference_problems_.push_back(reference.FileRef + " is missing");
        continue;
      }
      auto digest = crypto::DigestByMethod(method, *content);
      // Keeps only the last digest error; it is used only when every reference mismatched.
      if (!digest) failure = digest.error().text;
      auto expected = common::Base64Decode(reference.CheckValue);
      if (!digest || !expected || *expected != *digest) {
        check_.mismatched.push_back(reference.FileRef);
        reference_problems_.push_back("digest of " + reference.FileRef + " does not match");
      }
    }
    // Picks one verdict. Indeterminate needs an unknown digest method and every reference
    // mismatched; since a missing entry is never put in `mismatched`, any missing reference makes
    // this a failure. Example: three references, one missing and one with a wrong digest, give
    // Failed with reason reference-missing and detail "a is missing; digest of b does not match".
    if (signature.ReferenceList.empty()) {
      add(Failed("references", "no-references", "the signature protects no entry"));
    } else if (!failure.empty() && check_.mismatched.size() == signature.ReferenceList.size()) {
      add(Indeterminate("references", "unknown-digest-algorithm", failure));
    } else if (!check_.missing.empty() || !check_.mismatched.empty()) {
      std::string detail;
      for (const auto& problem : reference_problems_)
        detail += (detail.empty() ? "" : "; ") + problem;
      add(Failed("references", check_.missing.empty() ? "reference-mismatch" : "reference-missing",
                 detail));
    } else {
      add(Passed("references", "the " + std::to_string(check_.reference_count) +
                                   " protected entries are intact"));
    }
  }

  // Tries the forms in a fixed order and uses the first that reads: an SES seal signature, then a
  // SignedData, then a bare SM2 signature. Anything else is indeterminate.
  void checkSignedValue(std::string_view value, const Signature& signature) {
    if (auto ses = seal::DecodeSignature(value)) return checkSealSignature(*ses, signature);
    if (seal::LooksLikeSignedData(value)) return checkSignedData(value, signature);
    if (isBareSm2Signature(value)) return checkBareSm2(value, signature);
    add(Indeterminate("signed-value", "unknown-signature-form", "unsupported signature form"));
  }

  void checkSealSignature(const seal::Signature& ses, const Signature& signature) {
    // The signed value's time replaces the description's time unless the value is version 1 and
    // its time holds a byte outside printable ASCII.
    if (ses.version != 1 || std::all_of(ses.time.begin(), ses.time.end(),
                                        [](char c) { return c >= 0x20 && c < 0x7f; })) {
      check_.time = ses.time;  // version 1 keeps a printable time in a bit string
    }
    // The seal signature signs an SM3 digest of the description's exact bytes, so any change to
    // the description, even in whitespace, fails data-hash.
    auto description_digest = crypto::Sm3(description_);
    add(description_digest && *description_digest == ses.data_hash
            ? Passed("data-hash")
            : Failed("data-hash", "data-hash-mismatch",
                     "the signed digest does not match the signature description"));
    verify::ValueVerdict verdict = verify::CheckSesSignature(ses, context_);
    // The seal summary is taken before take() moves the verdict away. An unreadable maker
    // certificate leaves the maker empty rather than failing.
    if (verdict.seal) {
      auto maker = crypto::ReadCertificate(verdict.seal->maker_cert);
      check_.seal = SealSummary{verdict.seal->es_id, verdict.seal->name,
                                maker ? maker->subject : "", verdict.seal->version};
    }
    take(std::move(verdict));
    checkSealFile(ses, signature);
    checkPropertyInfo(ses.property);
    // The signed value's time is read as an ASN.1 time first, then in the description's own time
    // format.
    auto claimed = common::ParseAsn1Time(ses.time);
    if (!claimed) claimed = common::ParseDocumentTime(ses.time);
    checkTimeAgreement(signature, claimed);
  }

  // The seal file the description names is the seal inside the signed value, byte for byte.
  void checkSealFile(const seal::Signature& ses, const Signature& signature) {
    // Without a SealBaseLoc only a note is added and no seal-match check is made, so nothing
    // passes or fails here.
    if (signature.SealBaseLoc.empty()) {
      check_.notes.push_back(
          "the description names no seal file: the seal inside the signed "
          "value stands alone");
      return;
    }
    auto seal_file = package_.ReadAt(check_.location, signature.SealBaseLoc);
    if (!seal_file) {
      return add(Failed("seal-match", "seal-file-missing",
                        "the seal file " + signature.SealBaseLoc + " is missing"));
    }
    // Compares raw bytes, so a seal file with the same meaning but a different encoding fails.
    add(*seal_file == ses.seal_der ? Passed("seal-match")
                                   : Failed("seal-match", "seal-mismatch",
                                            "the seal file " + signature.SealBaseLoc +
                                                " differs from the seal inside the signed value"));
  }

  // The signed value's propertyInfo names this signature's description.
  void checkPropertyInfo(const std::string& property) {
    // propertyInfo is resolved from the package root and must name this very description; an entry
    // that cannot be located also fails.
    auto named = package_.Locate("", property);
    if (named && *named == check_.location) return add(Passed("property-info"));
    add(Failed("property-info", "property-mismatch",
               "the signed value names \"" + property + "\", not this signature's description " +
                   check_.location));
  }

  // The description's SignatureDateTime and the time the signed value claims agree within a day
  // (a description often states local time without saying so).
  void checkTimeAgreement(const Signature& signature, std::optional<time_t> claimed) {
    if (signature.SignatureDateTime.empty()) {
      check_.notes.push_back("the description states no SignatureDateTime to compare");
      return;
    }
    const auto stated = common::ParseDocumentTime(signature.SignatureDateTime);
    if (!stated || !claimed) {
      return add(Indeterminate("time-agreement", "unreadable-time",
                               !stated ? "the description's SignatureDateTime \"" +
                                             signature.SignatureDateTime + "\" cannot be read"
                                       : "the signed value's time cannot be read"));
    }
    // Takes the absolute difference in seconds. Example: 08:00 stated and 00:00 claimed on the
    // same day are 28800 seconds apart and pass, while times 25 hours apart fail.
    const time_t apart = *stated > *claimed ? *stated - *claimed : *claimed - *stated;
    add(apart <= kDay
            ? Passed("time-agreement")
            : Failed("time-agreement", "time-disagreement",
                     "the description says " + signature.SignatureDateTime +
                         " and the signed value " + common::GeneralizedTimeText(*claimed)));
  }

  // Adds no check when there are no stamps. Otherwise it stops at the first stamp whose page ID
  // the loaded document does not list, so exactly one check is added.
  void checkPageReferences(const Signature& signature) {
    if (signature.StampAnnotList.empty()) return;
    if (document_ == nullptr) {
      return add(Indeterminate("page-references", "document-unreadable",
                               "the document's page list cannot be read"));
    }
    for (const auto& stamp : signature.StampAnnotList) {
      if (document_->PageWithId(stamp.PageRef) == nullptr) {
        return add(Failed(
            "page-references", "page-not-listed",
            "a stamp is on page ID \"" + stamp.PageRef + "\", which the document does not list"));
      }
    }
    add(Passed("page-references"));
  }

  // A SignedData whose content is the description, or its digest, carried or detached; the
  // signer's certificate is the first it carries.
  void checkSignedData(std::string_view value, const Signature& signature) {
    auto signed_data = seal::ReadSignedData(value);
    if (!signed_data) {
      return add(Indeterminate("signed-value", "signed-value-unreadable",
                               "the signed value is unreadable: " + signed_data.error().text));
    }
    if (signed_data->certificates.empty()) {
      return add(Indeterminate("signer-signature", "no-certificate",
                               "the signed value carries no certificate: it cannot be verified"));
    }
    const std::string& certificate = signed_data->certificates.front();
    const std::string& method = signed_data->digest_algorithm;
    // Without carried content the value is detached and is taken as signed over the description
    // itself. With content, data-hash passes when that content is the description or its digest
    // under the value's digest algorithm.
    const std::string& content = signed_data->content ? *signed_data->content : description_;
    bool data_hash = true;  // detached: the signature is over the description itself
    if (signed_data->content) {
      auto description_digest = crypto::DigestByMethod(method, description_);
      data_hash = content == description_ || (description_digest && content == *description_digest);
    }
    std::string signed_bytes = content;
    // With signed attributes the signature covers the attributes, not the content. The content is
    // then bound only through the messageDigest attribute, which must equal the content's digest,
    // and the bytes to verify become the attributes.
    if (signed_data->signed_attributes) {
      auto content_digest = crypto::DigestByMethod(method, content);
      if (!signed_data->message_digest || !content_digest ||
          *signed_data->message_digest != *content_digest) {
        data_hash = false;
      }
      signed_bytes = *signed_data->signed_attributes;
    }
    add(data_hash ? Passed("data-hash")
                  : Failed("data-hash", "data-hash-mismatch",
                           "the signed digest does not match the signature description"));
    auto verified =
        crypto::VerifyWithCertificate(certificate, method, signed_bytes, signed_data->signature);
    add(verified ? Passed("signer-signature")
                 : Failed("signer-signature", "signature-mismatch",
                          "the signed value does not verify: " + verified.error().text));
    // All carried certificates are passed along so the signer's chain can be built from them.
    checkSigner(certificate, signed_data->certificates, signature);
  }

  // A bare signature over the description names no signer: it verifies only with a certificate
  // known beforehand.
  void checkBareSm2(std::string_view value, const Signature& signature) {
    // The value is passed through der::Sm2Signature to get the form Verify takes. Known
    // certificates are tried in order, and the first one that verifies over the description is
    // taken as the signer.
    const std::string signature_der = der::Sm2Signature(value);
    for (const auto& certificate : options_.known_certificates) {
      auto key = crypto::Sm2Key::FromCertificate(certificate);
      if (key && key->Verify(description_, signature_der)) {
        add(Passed("data-hash"));  // the signature is over the description itself
        add(Passed("signer-signature"));
        // A known certificate comes with no carried chain, so an empty list is passed.
        return checkSigner(certificate, {}, signature);
      }
    }
    add(Indeterminate(
        "signer-signature", "no-certificate",
        options_.known_certificates.empty()
            ? "the signed value is a bare SM2 signature with no certificate: it cannot be verified"
            : "the signed value is a bare SM2 signature that no known certificate verifies"));
  }

  // The signer of a value without a seal, at the time the description states.
  void checkSigner(const std::string& certificate, std::span<const std::string> carried,
                   const Signature& signature) {
    verify::ValueVerdict verdict;
    // Without a seal there is no signed time, so the description's SignatureDateTime is used; a
    // time that cannot be read leaves it empty.
    verdict.signing_time = common::ParseDocumentTime(signature.SignatureDateTime);
    verify::CheckSigner(certificate, carried, context_, verdict);
    take(std::move(verdict));
  }

  const PackageReader& package_;
  // Compared with each reference's resolved entry to set protects_list.
  const std::string list_location_;
  // Null when the document could not be loaded; page references are then indeterminate.
  const DocumentModel* document_;
  const CheckOptions& options_;
  const verify::Context context_;
  SignatureCheck& check_;
  // Holds the description's bytes as read, set by Run before any signed-value check uses them.
  std::string description_;
  // Holds every entry a reference resolved to, whether it could be read or not; CheckSignatures
  // removes these from the package's names.
  std::set<std::string> covered_;
  std::vector<std::string> reference_problems_;
};

// The status and the values derived from the checks.
void finish(const SignatureChecker& checker, SignatureCheck& check) {
  // Drops repeated notes, keeping the first of each in its original order.
  std::vector<std::string> notes;
  for (auto& note : check.notes) {
    if (std::find(notes.begin(), notes.end(), note) == notes.end())
      notes.push_back(std::move(note));
  }
  check.notes = std::move(notes);
  check.status = verify::OverallStatus(check.checks);
  // Only a trusted or intact status counts as valid.
  check.valid = check.status == verify::Status::kTrusted || check.status == verify::Status::kIntact;
  check.data_hash = outcomeOf(check.checks, "data-hash");
  check.value = outcomeOf(check.checks, "signer-signature");
  check.seal_maker = outcomeOf(check.checks, "seal-maker-signature");
  // Every check that did not pass and is not marked untrusted adds its detail. A failed references
  // check is replaced by one text per reference, so each problem stands on its own.
  for (const auto& item : check.checks) {
    if (item.result == Outcome::kPassed || item.untrusted) continue;
    if (item.name == "references" && !checker.ReferenceProblems().empty()) {
      check.problems.insert(check.problems.end(), checker.ReferenceProblems().begin(),
                            checker.ReferenceProblems().end());
    } else {
      check.problems.push_back(item.detail);
    }
  }
}

// An absent report becomes JSON null, so the key is always present.
nlohmann::ordered_json certificateJson(const std::optional<verify::CertificateReport>& report) {
  if (!report) return nullptr;
  return {{"subject", report->subject},        {"issuer", report->issuer},
          {"serial", report->serial},          {"sm3", report->sm3},
          {"not_before", report->not_before},  {"not_after", report->not_after},
          {"expired_now", report->expired_now}};
}

}  // namespace

// Errors only when the document cannot be located, or when its signature list can be read but does
// not parse.
common::Result<std::vector<SignatureCheck>> CheckSignatures(const PackageReader& package,
                                                            size_t document_index,
                                                            const CheckOptions& options) {
  auto root = LocateDocument(package, document_index);
  if (!root) return std::unexpected(root.error());
  const std::string& list_location = root->signature_list;
  std::vector<SignatureCheck> checks;
  // No list, or a list that cannot be read, means no signatures rather than an error.
  if (list_location.empty()) return checks;
  auto list_text = package.Read(list_location);
  if (!list_text) return checks;
  auto list = ReadSignatures(*list_text);
  if (!list) return common::Fail("the signature list is unreadable: " + list.error().text);
  // A function-local static empty TrustMaterial is used when the options carry none. It lives for
  // the whole program, so the references the checkers keep stay valid.
  static const verify::TrustMaterial kNoTrust;
  const verify::TrustMaterial& trust = options.trust ? *options.trust : kNoTrust;
  // Loaded once for all signatures; a failure only makes page references indeterminate.
  auto document = LoadDocument(package, document_index);
  // Built once over the whole package and shared by every signature's changed_after.
  const PackageShape shape = shapeOf(package);
  for (const auto& entry : list->SignatureLocList) {
    SignatureCheck check;
    check.id = entry.ID;
    check.type = entry.Type.empty() ? "Seal" : entry.Type;
    auto location = package.Locate(list_location, entry.BaseLoc);
    // Falls back to a normalised path, then to BaseLoc as written, so the report always names
    // where the description was looked for.
    if (!location) location = NormaliseLocation(list_location, entry.BaseLoc);
    check.location = location.value_or(entry.BaseLoc);
    SignatureChecker checker(package, list_location, document ? &*document : nullptr, options,
                             trust, check);
    checker.Run();
    finish(checker, check);
    // Lists each package entry that this signature's references do not cover, that is not a
    // signature list, description, signed value or seal of any document, and that lies in no other
    // document's folder. An entry in this document's folder that no reference names therefore
    // appears here.
    for (const auto& name : package.Names()) {
      if (!checker.Covered().contains(name) && !shape.signature_parts.contains(name) &&
          !shape.BelongsToAnother(name, document_index)) {
        check.changed_after.push_back(name);
      }
    }
    checks.push_back(std::move(check));
  }
  return checks;
}

nlohmann::ordered_json SignatureReportJson(const std::vector<SignatureCheck>& checks) {
  // Maps an unknown outcome to JSON null rather than to false.
  auto optional = [](const std::optional<bool>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  // Keys are written in the order assigned below, since ordered_json keeps insertion order.
  nlohmann::ordered_json report = nlohmann::ordered_json::array();
  for (const auto& check : checks) {
    nlohmann::ordered_json object;
    object["id"] = check.id;
    object["loc"] = check.location;
    object["type"] = check.type;
    object["pages"] = check.pages;
    object["time"] = check.time;
    object["seal"] = check.seal ? nlohmann::ordered_json{{"id", check.seal->id},
                                                         {"name", check.seal->name},
                                                         {"maker", check.seal->maker},
                                                         {"version", check.seal->version}}
                                : nlohmann::ordered_json(nullptr);
    object["signer"] = check.signer;
    object["certificate"] =
        check.certificate ? nlohmann::ordered_json{{"notBefore", check.certificate->not_before},
                                                   {"notAfter", check.certificate->not_after},
                                                   {"expired", check.certificate->expired}}
                          : nlohmann::ordered_json(nullptr);
    object["references"] = {{"count", check.reference_count},
                            {"mismatched", check.mismatched},
                            {"missing", check.missing}};
    object["dataHash"] = optional(check.data_hash);
    object["value"] = optional(check.value);
    object["sealMaker"] = optional(check.seal_maker);
    object["protectsList"] = check.protects_list;
    object["valid"] = check.valid;
    object["problems"] = check.problems;
    object["status"] = verify::StatusText(check.status);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    // Every check is listed, passed ones included, with its reason and detail.
    for (const auto& item : check.checks) {
      items.push_back({{"name", item.name},
                       {"result", verify::OutcomeText(item.result)},
                       {"reason", item.reason},
                       {"detail", item.detail}});
    }
    object["checks"] = std::move(items);
    object["time_source"] = check.time_source;
    object["signing_time"] = check.signing_time;
    object["changed_after"] = check.changed_after;
    object["certificates"] = {
        {"signer", certificateJson(check.signer_certificate)},
        {"seal_maker", certificateJson(check.seal_maker_certificate)},
        {"timestamp_authority", certificateJson(check.timestamp_certificate)}};
    object["notes"] = check.notes;
    report.push_back(std::move(object));
  }
  return report;
}

}  // namespace qv::ofd
