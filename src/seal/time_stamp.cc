/*
 * Reads RFC 3161 time-stamp tokens and makes them for a development authority. ReadTimeStampToken
 * takes a bare token or a TimeStampResp, which tokenOf tells apart. It reads the SignedData
 * through ReadSignedData, the TSTInfo from its encapsulated content and any ESS
 * signing-certificate attributes from the first signer. MakeTimeStampToken encodes a TSTInfo, puts
 * its SM3 digest into signed attributes, signs those with the authority's SM2 key and wraps them
 * with the authority's certificate in a SignedData.
 */
#include "seal/time_stamp.h"

#include <algorithm>

#include "common/crypto/digest.h"
#include "seal/der.h"
#include "seal/ses.h"

namespace qv::seal {

namespace {

using der::Reader;

constexpr char kContentTypeOid[] = "1.2.840.113549.1.9.3";
constexpr char kMessageDigestOid[] = "1.2.840.113549.1.9.4";
constexpr char kSigningCertificateOid[] = "1.2.840.113549.1.9.16.2.12";
constexpr char kSigningCertificateV2Oid[] = "1.2.840.113549.1.9.16.2.47";
constexpr char kSha1Oid[] = "1.3.14.3.2.26";
constexpr char kSha256Oid[] = "2.16.840.1.101.3.4.2.1";
// The example arc: a development authority states no real policy.
constexpr char kDevelopmentPolicyOid[] = "2.999.1";

// AlgorithmIdentifier: the algorithm's identifier; its parameters are passed over.
common::Result<std::string> algorithm(Reader& reader) {
  Reader identifier;
  QV_TAKE(identifier, reader.Enter(der::kSequence));
  return identifier.ReadOid();
}

// The token inside a TimeStampResp {status PKIStatusInfo, timeStampToken}, or `der` itself.
common::Result<std::string_view> tokenOf(std::string_view der) {
  Reader outer(der);
  Reader whole;
  QV_TAKE(whole, outer.Enter(der::kSequence));
  // Both forms are SEQUENCEs: a ContentInfo's first element is its type OID, a response's is the
  // PKIStatusInfo SEQUENCE, so that inner tag decides.
  if (whole.PeekTag() != der::kSequence) return der;  // a ContentInfo begins with its type
  Reader status;
  int64_t granted = 0;
  QV_TAKE(status, whole.Enter(der::kSequence));
  QV_TAKE(granted, status.ReadInteger());
  // Status 0 (granted) and 1 (granted with modifications) carry a token; any other, e.g. 2, fails
  // with "status 2".
  if (granted != 0 && granted != 1)
    return common::Fail("the time-stamp response does not grant a token (status " +
                        std::to_string(granted) + ")");
  std::string_view token;
  // The token is a view into `der`; ReadSignedData copies everything it keeps into strings.
  QV_TAKE(token, whole.ReadElement(der::kSequence));
  return token;
}

common::Status readTstInfo(TimeStampToken& token) {
  Reader outer(token.tst_info);
  Reader info, imprint;
  QV_TAKE(info, outer.Enter(der::kSequence));
  if (auto version = info.ReadInteger(); !version) return std::unexpected(version.error());
  QV_TAKE(token.policy, info.ReadOid());
  QV_TAKE(imprint, info.Enter(der::kSequence));
  QV_TAKE(token.imprint_algorithm, algorithm(imprint));
  std::string_view hashed, serial, gen_time;
  QV_TAKE(hashed, imprint.Read(der::kOctetString));
  token.imprint = std::string(hashed);
  // The serial keeps its INTEGER tag and length, unlike the imprint and the time, which keep only
  // their contents.
  QV_TAKE(serial, info.ReadElement(der::kInteger));
  token.serial = std::string(serial);
  QV_TAKE(gen_time, info.Read(der::kGeneralizedTime));
  token.gen_time = std::string(gen_time);
  return {};
}

// signingCertificate: SEQUENCE {certs SEQUENCE OF ESSCertID, ...}, ESSCertID ::= SEQUENCE
// {certHash OCTET STRING (SHA-1), issuerSerial OPTIONAL}. The V2 form begins each ESSCertIDv2
// with a hash AlgorithmIdentifier that defaults to SHA-256.
common::Result<std::vector<EssCertificateId>> readEss(std::string_view values, bool version2) {
  Reader set(values);
  Reader attribute, ids;
  // Only the attribute's first value, the SigningCertificate, is read, and anything after its
  // certs list is passed over.
  QV_TAKE(attribute, set.Enter(der::kSequence));
  QV_TAKE(ids, attribute.Enter(der::kSequence));
  std::vector<EssCertificateId> found;
  while (!ids.Empty()) {
    Reader id;
    // Version 1 has no algorithm field, so its hash is always SHA-1; version 2 starts from the
    // SHA-256 default.
    EssCertificateId entry{version2 ? kSha256Oid : kSha1Oid, "", std::nullopt};
    QV_TAKE(id, ids.Enter(der::kSequence));
    // A version-2 algorithm is recognised by a SEQUENCE tag ahead of the hash OCTET STRING;
    // without one the default stays.
    if (version2 && id.PeekTag() == der::kSequence) QV_TAKE(entry.hash_algorithm, algorithm(id));
    std::string_view hash;
    QV_TAKE(hash, id.Read(der::kOctetString));
    entry.hash = std::string(hash);
    if (id.PeekTag() == der::kSequence) {
      Reader issuer_serial;
      QV_TAKE(issuer_serial, id.Enter(der::kSequence));
      // Skips the issuer GeneralNames; only the serial, with tag and length, is kept.
      if (auto names = issuer_serial.Skip(); !names) return std::unexpected(names.error());
      std::string_view serial;
      QV_TAKE(serial, issuer_serial.ReadElement(der::kInteger));
      entry.serial = std::string(serial);
    }
    found.push_back(std::move(entry));
  }
  return found;
}

std::string attribute(std::string_view type, std::string_view value) {
  return der::Sequence({der::Oid(type), der::Element(der::kSet, value)});
}

// A DER SET OF: its elements in the order of their encodings.
std::string setOf(std::vector<std::string> elements) {
  // std::string compares bytes as unsigned char, so sorting the whole encodings gives the
  // ascending order DER requires of a SET OF.
  std::sort(elements.begin(), elements.end());
  std::string content;
  for (const auto& element : elements) content += element;
  return der::Element(der::kSet, content);
}

}  // namespace

common::Result<TimeStampToken> ReadTimeStampToken(std::string_view der) {
  std::string_view token_der;
  QV_TAKE(token_der, tokenOf(der));
  TimeStampToken token;
  QV_TAKE(token.signed_data, ReadSignedData(token_der));
  // A detached token is refused, since the TSTInfo is its content.
  if (!token.signed_data.content) return common::Fail("the time-stamp token carries no TSTInfo");
  token.tst_info = *token.signed_data.content;
  if (auto read = readTstInfo(token); !read)
    return common::Fail("the TSTInfo cannot be read: " + read.error().text);
  if (const auto& attributes = token.signed_data.signed_attributes) {
    // Version 2 is looked up first; a token carrying both forms gets both lists appended in that
    // order. Without signed attributes the list stays empty.
    for (const bool version2 : {true, false}) {
      std::optional<std::string> values;
      QV_TAKE(values, FindAttribute(*attributes,
                                    version2 ? kSigningCertificateV2Oid : kSigningCertificateOid));
      if (!values) continue;
      auto ids = readEss(*values, version2);
      if (!ids) return common::Fail("the certificate binding cannot be read: " + ids.error().text);
      token.signing_certificates.insert(token.signing_certificates.end(), ids->begin(), ids->end());
    }
  }
  return token;
}

common::Result<std::string> MakeTimeStampToken(const TimeStampOrder& order,
                                               std::string_view authority_cert,
                                               const crypto::Sm2Key& key) {
  // Version 1, the development policy, the imprint (algorithm with no parameters, then the hash),
  // serial and time; no optional field is added.
  const std::string tst_info =
      der::Sequence({der::Integer(1), der::Oid(kDevelopmentPolicyOid),
                     der::Sequence({der::Sequence({der::Oid(order.imprint_algorithm)}),
                                    der::OctetString(order.imprint)}),
                     der::Integer(order.serial), der::GeneralizedTime(order.gen_time)});
  std::string issuer_serial;
  QV_TAKE(issuer_serial, IssuerAndSerialOf(authority_cert));
  std::string content_digest, certificate_digest;
  // The messageDigest attribute holds SM3 over the encoded TSTInfo, the exact bytes encapsulated
  // below.
  QV_TAKE(content_digest, crypto::DigestByMethod(kSm3, tst_info));
  std::vector<std::string> attributes = {
      attribute(kContentTypeOid, der::Oid(kTstInfoOid)),
      attribute(kMessageDigestOid, der::OctetString(content_digest))};
  // V2 names SM3 explicitly because its default is SHA-256; V1 has no algorithm field, so its
  // digest is SHA-1; any other binding adds no signing-certificate attribute.
  if (order.binding == TimeStampOrder::Binding::kV2) {
    QV_TAKE(certificate_digest, crypto::DigestByMethod(kSm3, authority_cert));
    attributes.push_back(attribute(
        kSigningCertificateV2Oid,
        der::Sequence({der::Sequence({der::Sequence(
            {der::Sequence({der::Oid(kSm3)}), der::OctetString(certificate_digest)})})})));
  } else if (order.binding == TimeStampOrder::Binding::kV1) {
    QV_TAKE(certificate_digest, crypto::DigestByMethod(kSha1Oid, authority_cert));
    attributes.push_back(attribute(
        kSigningCertificateOid,
        der::Sequence({der::Sequence({der::Sequence({der::OctetString(certificate_digest)})})})));
  }
  // Sorting must come before signing, since the signature covers these exact bytes.
  std::string signed_attributes = setOf(std::move(attributes));
  std::string signature;
  // The signature covers the SET-tagged encoding; only afterwards is the first byte retagged, the
  // reverse of what ReadSignedData does.
  QV_TAKE(signature, key.Sign(signed_attributes));
  signed_attributes[0] = static_cast<char>(der::kContext0);  // [0] IMPLICIT in the SignerInfo
  const std::string sm3 = der::Sequence({der::Oid(kSm3)});
  const std::string signer_info =
      der::Sequence({der::Integer(1), issuer_serial, sm3, signed_attributes,
                     der::Sequence({der::Oid(kSm2WithSm3)}), der::OctetString(signature)});
  // One digest algorithm (SM3), the TSTInfo as a [0] OCTET STRING, the authority certificate alone
  // in the [0] certificate set, and a single SignerInfo.
  const std::string signed_data = der::Sequence(
      {der::Integer(3), der::Element(der::kSet, sm3),
       der::Sequence(
           {der::Oid(kTstInfoOid), der::Element(der::kContext0, der::OctetString(tst_info))}),
       der::Element(der::kContext0, authority_cert), der::Element(der::kSet, signer_info)});
  // The order chooses the RSA-registry or the SM2 identifier; the content is the same either way.
  return der::Sequence({der::Oid(order.sm2_identifier ? kSm2SignedDataOid : kSignedDataOid),
                        der::Element(der::kContext0, signed_data)});
}

}  // namespace qv::seal
