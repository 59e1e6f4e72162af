#include "ofd/signature_check.h"

#include <algorithm>

#include "common/base64.h"
#include "common/crypto/digest.h"
#include "common/crypto/sm2.h"
#include "ofd/document_model.h"
#include "ofd/ofd_records.h"
#include "seal/der.h"
#include "seal/ses.h"
#include "seal/signed_data.h"

namespace qv::ofd {

namespace {

namespace der = seal::der;

// A certificate's moment as the seconds of the epoch, or nothing when it is not YYYYMMDDhhmmssZ.
std::optional<time_t> epochOf(std::string_view moment) {
  struct tm parts = {};
  if (moment.size() != 15 || moment.back() != 'Z') return std::nullopt;
  if (!std::all_of(moment.begin(), moment.end() - 1, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto number = [&moment](size_t at, size_t length) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) value = value * 10 + (moment[i] - '0');
    return value;
  };
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(4, 2) - 1;
  parts.tm_mday = number(6, 2);
  parts.tm_hour = number(8, 2);
  parts.tm_min = number(10, 2);
  parts.tm_sec = number(12, 2);
  return timegm(&parts);
}

// An SM2 signature as a verifier takes it: DER SEQUENCE{r, s}. Some writers store the bare
// 64 bytes of r and s instead.
std::string derSm2Signature(std::string_view signature) {
  if (signature.size() != 64) return std::string(signature);
  return der::Sequence(
      {der::UnsignedInteger(signature.substr(0, 32)), der::UnsignedInteger(signature.substr(32))});
}

bool isBareSm2Signature(std::string_view bytes) {
  if (bytes.size() == 64) return true;
  der::Reader outer(bytes);
  auto content = outer.Read(der::kSequence);
  if (!content || !outer.Empty()) return false;
  der::Reader pair(*content);
  return pair.Read(der::kInteger) && pair.Read(der::kInteger) && pair.Empty();
}

// Checks one signature; every finding goes into `check`.
class SignatureChecker {
 public:
  SignatureChecker(const PackageReader& package, std::string list_location,
                   const CheckOptions& options, SignatureCheck& check)
      : package_(package),
        list_location_(std::move(list_location)),
        options_(options),
        check_(check) {}

  void Run() {
    auto description = package_.Read(check_.location);
    if (!description) return problem("the signature description is missing");
    auto signature = ReadSignature(*description);
    if (!signature)
      return problem("the signature description is unreadable: " + signature.error().text);
    description_ = std::move(*description);
    for (const auto& stamp : signature->StampAnnotList) {
      if (std::find(check_.pages.begin(), check_.pages.end(), stamp.PageRef) == check_.pages.end())
        check_.pages.push_back(stamp.PageRef);
    }
    check_.time = signature->SignatureDateTime;
    checkReferences(*signature);
    auto value = package_.ReadAt(check_.location, signature->SignedValue);
    if (!value) return problem("the signed value is missing");
    checkSignedValue(*value);
  }

 private:
  void problem(std::string text) { check_.problems.push_back(std::move(text)); }

  void checkReferences(const Signature& signature) {
    check_.reference_count = signature.ReferenceList.size();
    if (signature.ReferenceList.empty()) problem("the signature protects no entry");
    const std::string method = signature.CheckMethod.empty() ? "SM3" : signature.CheckMethod;
    for (const auto& reference : signature.ReferenceList) {
      std::string entry;
      auto content = package_.ReadAt(check_.location, reference.FileRef, &entry);
      if (!entry.empty() && entry == list_location_) check_.protects_list = true;
      if (!content) {
        check_.missing.push_back(reference.FileRef);
        problem(reference.FileRef + " is missing");
        continue;
      }
      auto digest = crypto::DigestByMethod(method, *content);
      if (!digest) {
        problem(digest.error().text);
        check_.mismatched.push_back(reference.FileRef);
        continue;
      }
      auto expected = common::Base64Decode(reference.CheckValue);
      if (!expected || *expected != *digest) {
        check_.mismatched.push_back(reference.FileRef);
        problem("digest of " + reference.FileRef + " does not match");
      }
    }
  }

  void checkSignedValue(std::string_view value) {
    if (auto ses = seal::DecodeSignature(value)) return checkSealSignature(*ses);
    if (seal::LooksLikeSignedData(value)) return checkSignedData(value);
    if (isBareSm2Signature(value)) return checkBareSm2(value);
    problem("unsupported signature form");
  }

  void checkSealSignature(const seal::Signature& ses) {
    if (ses.version == 4) {
      check_.time = ses.time;
    } else if (std::all_of(ses.time.begin(), ses.time.end(),
                           [](char c) { return c >= 0x20 && c < 0x7f; })) {
      check_.time = ses.time;  // version 1 keeps a printable time in a bit string
    }
    auto description_digest = crypto::Sm3(description_);
    check_.data_hash = description_digest && *description_digest == ses.data_hash;
    if (!*check_.data_hash) problem("the signed digest does not match the signature description");
    readSigner(ses.cert);
    check_.value = verified("the signed value", ses.cert, {ses.tbs_der}, ses.signature);

    auto seal = seal::ReadSealFacts(ses.seal_der);
    if (!seal) {
      check_.seal_maker = false;
      return problem("the seal is unreadable: " + seal.error().text);
    }
    auto maker = crypto::ReadCertificate(seal->maker_cert);
    check_.seal = SealSummary{seal->es_id, seal->name, maker ? maker->subject : ""};
    check_.seal_maker = verified("the seal maker's signature", seal->maker_cert, seal->signed_forms,
                                 seal->signature);
  }

  // A SignedData whose content is the description, or its digest, carried or detached; the
  // signer's certificate is the first it carries.
  void checkSignedData(std::string_view value) {
    auto signed_data = seal::ReadSignedData(value);
    if (!signed_data) return problem("the signed value is unreadable: " + signed_data.error().text);
    if (signed_data->certificates.empty()) {
      return problem("the signed value carries no certificate: it cannot be verified");
    }
    const std::string& certificate = signed_data->certificates.front();
    readSigner(certificate);
    const std::string& method = signed_data->digest_algorithm;
    const std::string& content = signed_data->content ? *signed_data->content : description_;
    if (signed_data->content) {
      auto description_digest = crypto::DigestByMethod(method, description_);
      check_.data_hash =
          content == description_ || (description_digest && content == *description_digest);
    } else {
      check_.data_hash = true;  // detached: the signature is over the description itself
    }
    std::string signed_bytes = content;
    if (signed_data->signed_attributes) {
      auto content_digest = crypto::DigestByMethod(method, content);
      if (!signed_data->message_digest || !content_digest ||
          *signed_data->message_digest != *content_digest) {
        check_.data_hash = false;
      }
      signed_bytes = *signed_data->signed_attributes;
    }
    if (!*check_.data_hash) problem("the signed digest does not match the signature description");
    auto verified =
        crypto::VerifyWithCertificate(certificate, method, signed_bytes, signed_data->signature);
    check_.value = verified.has_value();
    if (!verified) problem("the signed value does not verify: " + verified.error().text);
  }

  // A bare signature over the description names no signer: it verifies only with a certificate
  // known beforehand.
  void checkBareSm2(std::string_view value) {
    const std::string signature = derSm2Signature(value);
    for (const auto& certificate : options_.known_certificates) {
      auto key = crypto::Sm2Key::FromCertificate(certificate);
      if (key && key->Verify(description_, signature)) {
        check_.value = true;
        check_.data_hash = true;  // the signature is over the description itself
        return readSigner(certificate);
      }
    }
    problem(options_.known_certificates.empty()
                ? "the signed value is a bare SM2 signature with no certificate: it cannot be "
                  "verified"
                : "the signed value is a bare SM2 signature that no known certificate verifies");
  }

  void readSigner(std::string_view certificate) {
    auto facts = crypto::ReadCertificate(certificate);
    if (!facts) return problem("the signer's certificate is unreadable: " + facts.error().text);
    check_.signer = facts->subject;
    const auto not_after = epochOf(facts->not_after);
    check_.certificate = CertificateSummary{facts->not_before, facts->not_after,
                                            not_after && *not_after < options_.now};
  }

  // Whether `signature` by the key of `certificate` verifies over one of `forms`; a failure is
  // named a problem of `what`.
  bool verified(std::string_view what, std::string_view certificate,
                const std::vector<std::string>& forms, std::string_view signature) {
    auto key = crypto::Sm2Key::FromCertificate(certificate);
    if (!key) {
      problem(std::string(what) + " cannot be verified: " + key.error().text);
      return false;
    }
    const std::string signature_der = derSm2Signature(signature);
    std::string failure;
    for (const auto& form : forms) {
      auto checked = key->Verify(form, signature_der);
      if (checked) return true;
      if (failure.empty()) failure = checked.error().text;
    }
    problem(std::string(what) + " does not verify: " + failure);
    return false;
  }

  const PackageReader& package_;
  const std::string list_location_;
  const CheckOptions& options_;
  SignatureCheck& check_;
  std::string description_;
};

}  // namespace

common::Result<std::vector<SignatureCheck>> CheckSignatures(const PackageReader& package,
                                                            size_t document_index,
                                                            const CheckOptions& options) {
  auto root = LocateDocument(package, document_index);
  if (!root) return std::unexpected(root.error());
  const std::string& list_location = root->signature_list;
  std::vector<SignatureCheck> checks;
  if (list_location.empty()) return checks;
  auto list_text = package.Read(list_location);
  if (!list_text) return checks;
  auto list = ReadSignatures(*list_text);
  if (!list) return common::Fail("the signature list is unreadable: " + list.error().text);
  for (const auto& entry : list->SignatureLocList) {
    SignatureCheck check;
    check.id = entry.ID;
    check.type = entry.Type.empty() ? "Seal" : entry.Type;
    auto location = package.Locate(list_location, entry.BaseLoc);
    if (!location) location = NormaliseLocation(list_location, entry.BaseLoc);
    check.location = location.value_or(entry.BaseLoc);
    SignatureChecker(package, list_location, options, check).Run();
    check.valid = check.problems.empty() && check.reference_count > 0 && check.data_hash == true &&
                  check.value == true && check.seal_maker != false;
    checks.push_back(std::move(check));
  }
  return checks;
}

nlohmann::ordered_json SignatureReportJson(const std::vector<SignatureCheck>& checks) {
  auto optional = [](const std::optional<bool>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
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
                                                         {"maker", check.seal->maker}}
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
    report.push_back(std::move(object));
  }
  return report;
}

}  // namespace qv::ofd
