/*
 * Reads a DER ContentInfo holding a SignedData down to its first signer, and takes attribute sets
 * and certificates apart for a verifier. LooksLikeSignedData checks only the outer SEQUENCE and
 * its type identifier. ReadSignedData walks the fields in their fixed order, stepping past
 * versions and the digest-algorithm set. It returns the signed attributes retagged as the SET that
 * was signed, and finds the message digest among them through FindAttribute. IssuerAndSerialOf
 * builds, from a certificate, the IssuerAndSerialNumber bytes that a SignerInfo stores.
 */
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

// The value of the message digest attribute among signed attributes (a DER SET), if there is
// one.
common::Result<std::optional<std::string>> messageDigest(std::string_view attributes) {
  std::optional<std::string> values;
  QV_TAKE(values, FindAttribute(attributes, kMessageDigestOid));
  // A missing message digest attribute gives nullopt, not an error, so a signer without one still
  // reads.
  if (!values) return values;
  // `values` is the SET's content; only its first value is read, and it must be an OCTET STRING.
  Reader reader(*values);
  std::string_view digest;
  QV_TAKE(digest, reader.Read(der::kOctetString));
  return std::optional<std::string>(std::string(digest));
}

}  // namespace

bool LooksLikeSignedData(std::string_view der) {
  Reader outer(der);
  // A wrong tag or bad length here just means "no", never an error.
  auto content = outer.Read(der::kSequence);
  if (!content) return false;
  auto type = Reader(*content).ReadOid();
  return type && isSignedDataType(*type);
}

common::Result<SignedData> ReadSignedData(std::string_view der) {
  Reader outer(der);
  Reader info, explicit_content, signed_data, encapsulated, signers, signer;
  QV_TAKE(info, outer.Enter(der::kSequence));
  // Trailing bytes after the ContentInfo are refused, but fields left unread inside it are not
  // checked.
  if (!outer.Empty()) return common::Fail("der: bytes after the SignedData");
  std::string type;
  QV_TAKE(type, info.ReadOid());
  if (!isSignedDataType(type)) return common::Fail("not a SignedData (" + type + ")");
  QV_TAKE(explicit_content, info.Enter(der::kContext0));
  QV_TAKE(signed_data, explicit_content.Enter(der::kSequence));

  SignedData result;
  // The version and the digest-algorithm SET are read only to step past them; their values are not
  // checked.
  if (auto version = signed_data.ReadInteger(); !version) return std::unexpected(version.error());
  if (auto digests = signed_data.Read(der::kSet); !digests) return std::unexpected(digests.error());
  QV_TAKE(encapsulated, signed_data.Enter(der::kSequence));
  QV_TAKE(result.content_type, encapsulated.ReadOid());
  // No content means a detached signature, and `content` then stays empty.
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
      // Each certificate must be a SEQUENCE; any other kind of entry fails the whole read.
      QV_TAKE(certificate, certificates.ReadElement(der::kSequence));
      result.certificates.emplace_back(certificate);
    }
  }
  if (signed_data.PeekTag() == der::kContext1) {  // revocation lists, [1] IMPLICIT
    if (auto skipped = signed_data.Skip(); !skipped) return std::unexpected(skipped.error());
  }
  QV_TAKE(signers, signed_data.Enter(der::kSet));
  // Only the first SignerInfo is entered; further signers are never looked at.
  QV_TAKE(signer, signers.Enter(der::kSequence));
  if (auto version = signer.ReadInteger(); !version) return std::unexpected(version.error());
  // 0x80 is the primitive [0] of a subject key identifier; a missing tag reads as 0 and is
  // refused.
  const auto identifier_tag = signer.PeekTag().value_or(0);
  if (identifier_tag != der::kSequence && identifier_tag != 0x80)
    return common::Fail("der: unknown signer identifier");
  std::string_view identifier;
  // ReadElement keeps tag and length, so the identifier compares whole with IssuerAndSerialOf's
  // output.
  QV_TAKE(identifier, signer.ReadElement(identifier_tag));
  result.signer_identifier = std::string(identifier);
  QV_TAKE(result.digest_algorithm, algorithm(signer));
  if (signer.PeekTag() == der::kContext0) {  // signed attributes, [0] IMPLICIT SET OF
    std::string_view element;
    QV_TAKE(element, signer.ReadElement(der::kContext0));
    // They were signed as a SET: the same bytes under the SET tag.
    std::string as_signed(element);
    // `element` includes its tag, so overwriting the first byte (the implicit [0]) with the SET
    // tag restores exactly the signed bytes; length and content stay as they were.
    as_signed[0] = static_cast<char>(der::kSet);
    QV_TAKE(result.message_digest, messageDigest(as_signed));
    result.signed_attributes = std::move(as_signed);
  }
  QV_TAKE(result.signature_algorithm, algorithm(signer));
  std::string_view signature;
  // Unsigned attributes after the signature are not read.
  QV_TAKE(signature, signer.Read(der::kOctetString));
  result.signature = std::string(signature);
  return result;
}

common::Result<std::optional<std::string>> FindAttribute(std::string_view attributes,
                                                         std::string_view type) {
  Reader outer(attributes);
  Reader set;
  QV_TAKE(set, outer.Enter(der::kSet));
  while (!set.Empty()) {
    Reader attribute;
    std::string found;
    std::string_view values;
    QV_TAKE(attribute, set.Enter(der::kSequence));
    QV_TAKE(found, attribute.ReadOid());
    QV_TAKE(values, attribute.Read(der::kSet));
    // The first attribute of that type wins; a later duplicate is never seen.
    if (found == type) return std::optional<std::string>(std::string(values));
  }
  // An empty SET, or one without the type, gives nullopt.
  return std::optional<std::string>();
}

common::Result<std::string> IssuerAndSerialOf(std::string_view certificate_der) {
  Reader outer(certificate_der);
  Reader certificate, tbs;
  QV_TAKE(certificate, outer.Enter(der::kSequence));
  QV_TAKE(tbs, certificate.Enter(der::kSequence));
  // A version-1 certificate has no [0] version, so it is optional here.
  if (tbs.PeekTag() == der::kContext0) {  // version
    if (auto skipped = tbs.Skip(); !skipped) return std::unexpected(skipped.error());
  }
  std::string_view serial, issuer;
  QV_TAKE(serial, tbs.ReadElement(der::kInteger));
  // Skips the signature AlgorithmIdentifier between serial and issuer.
  if (auto skipped = tbs.Skip(); !skipped) return std::unexpected(skipped.error());  // algorithm
  QV_TAKE(issuer, tbs.ReadElement(der::kSequence));
  // Issuer then serial, each with its own tag and length, is the IssuerAndSerialNumber order.
  return der::Sequence({issuer, serial});
}

}  // namespace qv::seal
