#include "server/signing/signing_record.h"

#include <unordered_map>

#include "common/crypto/certificate.h"
#include "common/crypto/sm2.h"
#include "common/mutex.h"
#include "common/text.h"
#include "seal/ses.h"

namespace qv::signing {

namespace {

std::string sm3Hex(std::string_view bytes) {
  auto digest = crypto::Sm3(bytes);
  return digest ? common::HexEncode(*digest) : "";
}

nlohmann::ordered_json clientValue(const Requester& requester) {
  const std::string session = sm3Hex(requester.session);
  return {{"address", requester.address},
          {"origin", requester.origin},
          {"session", session.substr(0, 16)}};
}

nlohmann::ordered_json sealValue(std::string_view seal_id, const std::string& seal) {
  std::string name;
  if (auto facts = seal::ReadSealFacts(seal)) name = facts->name;
  return {{"id", seal_id}, {"name", name}, {"sm3", seal.empty() ? "" : sm3Hex(seal)}};
}

// The signer's subject and fingerprint by the DER of its certificate. A service signs with a few
// certificates, and reading one costs more than writing the record that names it: each is read
// once. Thread-safe: guarded by `mutex`.
struct SignerNames {
  static constexpr size_t kMost = 256;  // forgotten all at once past this many
  common::Mutex mutex;
  std::unordered_map<std::string, nlohmann::ordered_json> by_certificate QV_GUARDED_BY(mutex);
};

nlohmann::ordered_json signerValue(const std::string& signed_value) {
  static SignerNames names;
  auto signature = seal::DecodeSignature(signed_value);
  if (!signature || signature->cert.empty()) return {{"subject", ""}, {"sm3", ""}};
  {
    common::MutexLock lock(names.mutex);
    if (auto known = names.by_certificate.find(signature->cert);
        known != names.by_certificate.end()) {
      return known->second;
    }
  }
  std::string subject, fingerprint;
  if (auto certificate = crypto::ReadCertificate(signature->cert)) {
    subject = certificate->subject;
    fingerprint = certificate->sm3;
  }
  nlohmann::ordered_json value = {{"subject", subject}, {"sm3", fingerprint}};
  common::MutexLock lock(names.mutex);
  if (names.by_certificate.size() >= SignerNames::kMost) names.by_certificate.clear();
  names.by_certificate.emplace(signature->cert, value);
  return value;
}

}  // namespace

nlohmann::ordered_json SigningRecord(const SigningAsked& asked, const SigningFacts& facts,
                                     std::string_view outcome, std::string_view reason,
                                     int64_t duration_ms) {
  return {{"event", "signing"},
          {"client", clientValue(asked.requester)},
          {"document",
           {{"location", asked.requester.document},
            {"index", asked.document_index},
            {"before", facts.before_sm3},
            {"after", facts.after_sm3}}},
          {"provider", {{"id", asked.provider}, {"name", facts.provider_name}}},
          {"seal", sealValue(asked.seal_id, facts.seal)},
          {"signer", signerValue(facts.signed_value)},
          {"mode", asked.cross_page ? "cross-page" : "single"},
          {"pages", facts.pages},
          {"boundary", facts.boundaries},
          {"signature", {{"id", facts.signature_id}, {"entry", facts.signature_entry}}},
          {"outcome", outcome},
          {"reason", reason},
          {"duration_ms", duration_ms}};
}

nlohmann::ordered_json DeliveryRecord(std::string_view event, const Requester& requester,
                                      std::string_view target, std::string_view sm3) {
  return {{"event", event},
          {"client", clientValue(requester)},
          {"document", {{"location", requester.document}}},
          {"target", target},
          {"sm3", sm3}};
}

}  // namespace qv::signing
