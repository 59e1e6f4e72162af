/*
 * Builds the entries of a three-page package with one seal signature, as a SealedPackagePlan
 * describes. It writes OFD.xml, Document.xml, the pages and the signature list. It then encodes
 * the seal information, has the maker sign it, and stores Seal.esl. Next it puts the SM3 digest of
 * each entry added so far into the description's references, except the signature list and the
 * names the plan leaves uncovered. Last, it builds the to-be-signed structure over the seal, the
 * signing time and the description's digest, has the signer sign it, and stores SignedValue.dat.
 * Failed digests or signatures are thrown as runtime_error.
 */
#include "sealed_package.h"

#include <stdexcept>

#include "common/base64.h"
#include "common/crypto/sm2.h"
#include "seal/der.h"

namespace qv::testing {

namespace {

namespace der = seal::der;

constexpr char kNamespace[] = R"(xmlns:ofd="http://www.ofdspec.org/2016")";
constexpr char kSignFolder[] = "Doc_0/Signs/Sign_0/";

// Turns a failed digest into a thrown runtime_error carrying the error's text, so callers work
// with plain bytes.
std::string sm3(std::string_view bytes) {
  auto digest = crypto::Sm3(bytes);
  if (!digest) throw std::runtime_error(digest.error().text);
  return *digest;
}

std::string signedBy(const Holder& holder, std::string_view bytes) {
  auto signature = holder.key.Sign(bytes);
  if (!signature) throw std::runtime_error(signature.error().text);
  return *signature;
}

// "2025-06-01 00:00:00" for 20250601000000Z, as many producers state it.
std::string statedTime(const std::string& moment) {
  // Takes fixed positions: four digits of year, then two each for month, day, hour, minute and
  // second, and drops what follows. `moment` needs at least 14 characters.
  return moment.substr(0, 4) + "-" + moment.substr(4, 2) + "-" + moment.substr(6, 2) + " " +
         moment.substr(8, 2) + ":" + moment.substr(10, 2) + ":" + moment.substr(12, 2);
}

// The seal information with an ExtensionDatas holding one critical extension.
std::string withCriticalExtension(const std::string& info_der, const std::string& id) {
  // Takes the contents of the info's outer SEQUENCE, appends one extension (identifier, critical
  // flag TRUE, octet string "x") inside a SEQUENCE, and wraps the whole again as a SEQUENCE.
  der::Reader outer(info_der);
  const std::string content(outer.Read(der::kSequence).value());
  const std::string extension =
      der::Sequence({der::Sequence({der::Oid(id), der::Boolean(true), der::OctetString("x")})});
  return der::Element(der::kSequence, content + extension);
}

}  // namespace

Entries SealedPackage(const SealedPackagePlan& plan) {
  Entries entries;
  entries["OFD.xml"] = std::string("<ofd:OFD ") + kNamespace +
                       R"( Version="1.0"><ofd:DocBody><ofd:DocInfo><ofd:DocID>1</ofd:DocID>)"
                       R"(</ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>)"
                       R"(<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>)"
                       R"(</ofd:DocBody></ofd:OFD>)";
  std::string pages;
  // Pages have IDs 1 to 3 at Page_0 to Page_2. Each holds one layer with ID 10 + i, all below the
  // MaxUnitID of 20.
  for (int i = 0; i < 3; ++i) {
    const std::string index = std::to_string(i);
    pages += R"(<ofd:Page ID=")" + std::to_string(i + 1) + R"(" BaseLoc="Pages/Page_)" + index +
             R"(/Content.xml"/>)";
    entries["Doc_0/Pages/Page_" + index + "/Content.xml"] =
        std::string("<ofd:Page ") + kNamespace + "><ofd:Content><ofd:Layer ID=\"" +
        std::to_string(10 + i) + "\"/></ofd:Content></ofd:Page>";
  }
  entries["Doc_0/Document.xml"] =
      std::string("<ofd:Document ") + kNamespace +
      R"(><ofd:CommonData><ofd:MaxUnitID>20</ofd:MaxUnitID><ofd:PageArea>)"
      R"(<ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:PageArea></ofd:CommonData><ofd:Pages>)" +
      pages + "</ofd:Pages></ofd:Document>";
  // Lists one Seal signature with ID 1, its BaseLoc relative to the Signs folder.
  entries["Doc_0/Signs/Signatures.xml"] =
      std::string("<ofd:Signatures ") + kNamespace +
      R"(><ofd:MaxSignId>1</ofd:MaxSignId><ofd:Signature ID="1" Type="Seal" )"
      R"(BaseLoc="Sign_0/Signature.xml"/></ofd:Signatures>)";

  seal::SesSealInfo info;
  info.version = plan.seal_version;
  info.vid = "QVTEST";
  info.es_id = "test-seal";
  info.name = "国家测试专用章";
  // Without listed certificates the seal names only the signer's certificate.
  info.certs =
      plan.listed_certificates.value_or(std::vector<std::string>{plan.signer->certificate});
  info.cert_digests = plan.listed_digests;
  // When digests are given, the certificates are cleared, so the info carries only one form of
  // signer list.
  if (!info.cert_digests.empty()) info.certs.clear();
  info.create_date = plan.created;
  info.valid_start = plan.valid_from;
  info.valid_end = plan.valid_until;
  info.picture_type = "png";
  info.picture = "not really a picture";
  info.width_mm = 40;
  info.height_mm = 40;
  std::string info_der = seal::EncodeSealInfo(info);
  // The extension is added before the maker signs, so the maker's signature covers it.
  if (!plan.critical_seal_extension.empty())
    info_der = withCriticalExtension(info_der, plan.critical_seal_extension);
  const std::string maker_signature = signedBy(*plan.maker, info_der);
  const std::string seal_der = seal::EncodeSeal(
      info_der, plan.maker->certificate, maker_signature,
      plan.seal_time_stamp ? std::optional(plan.seal_time_stamp(maker_signature)) : std::nullopt);
  entries[std::string(kSignFolder) + "Seal.esl"] = seal_der;

  std::string references;
  // Entries is a std::map, so references come in name order. Seal.esl is already present and is
  // covered, while Signature.xml and SignedValue.dat are added later and are not. Each check value
  // is the Base64 of the raw SM3 digest.
  for (const auto& [name, content] : entries) {
    if (name == "Doc_0/Signs/Signatures.xml" || plan.uncovered.contains(name)) continue;
    references += R"(<ofd:Reference FileRef="/)" + name + R"("><ofd:CheckValue>)" +
                  common::Base64Encode(sm3(content)) + "</ofd:CheckValue></ofd:Reference>";
  }
  const std::string description =
      std::string("<ofd:Signature ") + kNamespace +
      R"(><ofd:SignedInfo><ofd:Provider ProviderName="qv-tests"/>)"
      R"(<ofd:SignatureMethod>1.2.156.10197.1.501</ofd:SignatureMethod><ofd:SignatureDateTime>)" +
      (plan.stated_time.empty() ? statedTime(plan.signed_at) : plan.stated_time) +
      R"(</ofd:SignatureDateTime><ofd:References CheckMethod="1.2.156.10197.1.401">)" + references +
      R"(</ofd:References><ofd:StampAnnot ID="1" PageRef=")" + plan.stamp_page +
      R"(" Boundary="50 50 40 40"/><ofd:Seal><ofd:BaseLoc>/Doc_0/Signs/Sign_0/Seal.esl)"
      R"(</ofd:BaseLoc></ofd:Seal></ofd:SignedInfo>)"
      R"(<ofd:SignedValue>/Doc_0/Signs/Sign_0/SignedValue.dat</ofd:SignedValue></ofd:Signature>)";
  entries[std::string(kSignFolder) + "Signature.xml"] = description;

  // The signed structure binds the exact bytes of the description through its SM3 digest, so the
  // description must be final before this point.
  const std::string tbs = seal::EncodeTbsSign(seal_der, plan.signed_at, sm3(description),
                                              plan.property, plan.signature_version);
  const std::string signature = signedBy(*plan.signer, tbs);
  entries[std::string(kSignFolder) + "SignedValue.dat"] = seal::EncodeSignature(
      tbs, plan.signer->certificate, signature,
      plan.time_stamp ? std::optional(plan.time_stamp(signature)) : std::nullopt);
  return entries;
}

}  // namespace qv::testing
