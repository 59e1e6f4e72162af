// The signature report on an arbitrary signed value: a package whose one signature's
// SignedValue.dat holds the input, read as a seal signature of any version, a SignedData or a
// bare SM2 value; the input is also read as a seal, a SignedData, a time stamp (checked against a
// fixed authority) and a revocation list (consulted on a fixed chain) directly.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "common/crypto/certificate.h"
#include "common/crypto/chain.h"
#include "common/json_text.h"
#include "ofd/signature_check.h"
#include "seal/ses.h"
#include "seal/signed_data.h"
#include "verify/time_stamp_check.h"
#include "verify/trust.h"

namespace {

const std::map<std::string, std::string>& fixedEntries() {
  static const auto* entries = new std::map<std::string, std::string>{
      {"OFD.xml",
       "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocRoot>"
       "Doc_0/Document.xml</ofd:DocRoot><ofd:Signatures>Doc_0/Signs/Signatures.xml"
       "</ofd:Signatures></ofd:DocBody></ofd:OFD>"},
      {"Doc_0/Document.xml", "<ofd:Document xmlns:ofd=\"http://www.ofdspec.org/2016\"/>"},
      {"Doc_0/Signs/Signatures.xml",
       "<ofd:Signatures xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Signature ID=\"1\" "
       "BaseLoc=\"Sign_0/Signature.xml\"/></ofd:Signatures>"},
      {"Doc_0/Signs/Sign_0/Signature.xml",
       "<ofd:Signature xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:SignedInfo><ofd:References "
       "CheckMethod=\"SM3\"><ofd:Reference FileRef=\"/Doc_0/Document.xml\"><ofd:CheckValue>"
       "AAAA</ofd:CheckValue></ofd:Reference></ofd:References><ofd:StampAnnot PageRef=\"1\"/>"
       "</ofd:SignedInfo><ofd:SignedValue>/Doc_0/Signs/Sign_0/SignedValue.dat</ofd:SignedValue>"
       "</ofd:Signature>"},
  };
  return *entries;
}

// A root that issues one certificate, made once: what the time stamps and lists are judged by.
struct Authority {
  std::string root, leaf;
  qv::verify::TrustMaterial trust;
};

const Authority& authority() {
  static const Authority* made = [] {
    auto key = qv::crypto::Sm2Key::Generate().value();
    qv::crypto::CertificateRequest request;
    request.subject_common_name = "Fuzz Root";
    request.not_before = 0;
    request.not_after = 4102444800;  // 2100
    request.is_ca = true;
    auto* result = new Authority;
    result->root = qv::crypto::MakeCertificate(request, key, key, "").value();
    request.subject_common_name = "Fuzz Authority";
    request.is_ca = false;
    request.time_stamping = true;
    result->leaf = qv::crypto::MakeCertificate(request, key, key, result->root).value();
    result->trust.signer_anchors = {result->root};
    result->trust.seal_maker_anchors = {result->root};
    result->trust.timestamp_anchors = {result->root};
    return result;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  (void)qv::seal::ReadSealFacts(value);
  (void)qv::seal::ReadSignedData(value);
  const Authority& fixed = authority();
  (void)qv::verify::CheckTimeStamp("time-stamp", value, "stamped", fixed.trust, 0);
  (void)qv::crypto::RevocationListsFrom(value);
  const std::vector<std::string> lists = {value};
  (void)qv::crypto::VerifyChain({.leaf = fixed.leaf,
                                 .anchors = fixed.trust.signer_anchors,
                                 .intermediates = {},
                                 .revocation_lists = lists,
                                 .at = 1700000000,
                                 .revoked_before = 1700000000});
  std::vector<std::string> names = {"Doc_0/Signs/Sign_0/SignedValue.dat"};
  for (const auto& [name, content] : fixedEntries()) names.push_back(name);
  const qv::ofd::PackageReader package(
      std::move(names), [&value](const std::string& name) -> qv::common::Result<std::string> {
        if (name == "Doc_0/Signs/Sign_0/SignedValue.dat") return value;
        auto entry = fixedEntries().find(name);
        if (entry == fixedEntries().end()) return qv::common::Fail("no entry " + name);
        return entry->second;
      });
  auto checks = qv::ofd::CheckSignatures(
      package, 0, {.now = 0, .known_certificates = {}, .trust = &fixed.trust});
  if (checks) (void)qv::common::MarshalJson(qv::ofd::SignatureReportJson(*checks));
  return 0;
}
