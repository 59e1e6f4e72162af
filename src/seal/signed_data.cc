#include "seal/signed_data.h"

#include "seal/der.h"

namespace qv::seal {

namespace {

using der::Reader;

constexpr char kMessageDigestOid[] = "1.2.840.113549.1.9.4";

bool isSignedDataType(std::string_view oid) {
  return oid == kSignedDataOid || oid == kSm2SignedDataOid;
}

// AlgorithmIdentifier: the algorithm's identifier; its parameters are passed over.
common::Result<std::string> algorithm(Reader& reader) {
  Reader identifier;
  QV_TAKE(identifier, reader.Enter(der::kSequence));
  return identifier.ReadOid();
}

// The value of the message digest attribute among signed attributes, if there is one.
common::Result<std::optional<std::string>> messageDigest(std::string_view attributes) {
  Reader set(attributes);
  while (!set.Empty()) {
    Reader attribute, values;
    std::string type;
    QV_TAKE(attribute, set.Enter(der::kSequence));
    QV_TAKE(type, attribute.ReadOid());
    QV_TAKE(values, attribute.Enter(der::kSet));
    if (type != kMessageDigestOid) continue;
    std::string_view digest;
    QV_TAKE(digest, values.Read(der::kOctetString));
    return std::optional<std::string>(std::string(digest));
  }
  return std::optional<std::string>();
}

}  // namespace

bool LooksLikeSignedData(std::string_view der) {
  Reader outer(der);
  auto content = outer.Read(der::kSequence);
  if (!content) return false;
  auto type = Reader(*content).ReadOid();
  return type && isSignedDataType(*type);
}

common::Result<SignedData> ReadSignedData(std::string_view der) {
  Reader outer(der);
  Reader info, explicit_content, signed_data, encapsulated, signers, signer;
  QV_TAKE(info, outer.Enter(der::kSequence));
  if (!outer.Empty()) return common::Fail("der: bytes after the SignedData");
  std::string type;
  QV_TAKE(type, info.ReadOid());
  if (!isSignedDataType(type)) return common::Fail("not a SignedData (" + type + ")");
  QV_TAKE(explicit_content, info.Enter(der::kContext0));
  QV_TAKE(signed_data, explicit_content.Enter(der::kSequence));

  SignedData result;
  if (auto version = signed_data.ReadInteger(); !version) return std::unexpected(version.error());
  if (auto digests = signed_data.Read(der::kSet); !digests) return std::unexpected(digests.error());
  QV_TAKE(encapsulated, signed_data.Enter(der::kSequence));
  if (auto content_type = encapsulated.ReadOid(); !content_type)
    return std::unexpected(content_type.error());
  if (!encapsulated.Empty()) {
    Reader wrapped;
    std::string_view content;
    QV_TAKE(wrapped, encapsulated.Enter(der::kContext0));
    QV_TAKE(content, wrapped.Read(der::kOctetString));
    result.content = std::string(content);
  }
  if (signed_data.PeekTag() == der::kContext0) {  // certificates, [0] IMPLICIT SET OF
    Reader certificates;
    QV_TAKE(certificates, signed_data.Enter(der::kContext0));
    while (!certificates.Empty()) {
      std::string_view certificate;
      QV_TAKE(certificate, certificates.ReadElement(der::kSequence));
      result.certificates.emplace_back(certificate);
    }
  }
  if (signed_data.PeekTag() == der::kContext1) {  // revocation lists, [1] IMPLICIT
    if (auto skipped = signed_data.Skip(); !skipped) return std::unexpected(skipped.error());
  }
  QV_TAKE(signers, signed_data.Enter(der::kSet));
  QV_TAKE(signer, signers.Enter(der::kSequence));
  if (auto version = signer.ReadInteger(); !version) return std::unexpected(version.error());
  if (auto identifier = signer.Skip(); !identifier) return std::unexpected(identifier.error());
  QV_TAKE(result.digest_algorithm, algorithm(signer));
  if (signer.PeekTag() == der::kContext0) {  // signed attributes, [0] IMPLICIT SET OF
    std::string_view element;
    QV_TAKE(element, signer.ReadElement(der::kContext0));
    // They were signed as a SET: the same bytes under the SET tag.
    std::string as_signed(element);
    as_signed[0] = static_cast<char>(der::kSet);
    std::string_view attributes;
    QV_TAKE(attributes, Reader(as_signed).Read(der::kSet));
    QV_TAKE(result.message_digest, messageDigest(attributes));
    result.signed_attributes = std::move(as_signed);
  }
  if (auto signature_algorithm = algorithm(signer); !signature_algorithm)
    return std::unexpected(signature_algorithm.error());
  std::string_view signature;
  QV_TAKE(signature, signer.Read(der::kOctetString));
  result.signature = std::string(signature);
  return result;
}

}  // namespace qv::seal
