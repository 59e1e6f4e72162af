/*
 * Encodes and decodes electronic seals and signatures using the DER writer and Reader. The Encode
 * functions assemble the version 4/5 layout from parts already encoded, and leave out the time
 * stamp when there is none. DecodeSeal and DecodeSignature read a whole structure and fail on the
 * first element out of place. ReadSealFacts reads a seal more loosely: it accepts the version 1
 * layout, keeps an unreadable property as a problem text instead of failing, and builds the two
 * byte strings in signed_forms.
 */
#include "seal/ses.h"

#include "seal/der.h"

namespace qv::seal {

namespace {

using der::Reader;

// Copies the content of the next element, which must carry `tag`.
common::Result<std::string> text(Reader& reader, uint8_t tag) {
  auto content = reader.Read(tag);
  if (!content) return std::unexpected(content.error());
  return std::string(*content);
}

// A text in any of the string types writers use for names.
common::Result<std::string> anyText(Reader& reader) {
  // An empty reader gives nullopt, which matches none of these tags and ends in the failure below.
  // An OID is accepted too and returned in dotted form.
  const auto tag = reader.PeekTag();
  if (tag == der::kPrintableString || tag == der::kIa5String || tag == der::kUtf8String ||
      tag == 0x1a /* VisibleString */) {
    return text(reader, *tag);
  }
  if (tag == der::kOid) return reader.ReadOid();
  return common::Fail("der: expected a text");
}

// A moment as stored: a GeneralizedTime, or a UTCTime in older seals.
common::Result<std::string> moment(Reader& reader) {
  // Any tag but UTCTime is read as GeneralizedTime, so a wrong tag fails with an error that names
  // GeneralizedTime.
  return text(reader, reader.PeekTag() == der::kUtcTime ? der::kUtcTime : der::kGeneralizedTime);
}

bool isVersion4Or5(int64_t version) { return version == 4 || version == 5; }

// The time stamp that may end a seal or a signature: [0] EXPLICIT BIT STRING as the standard
// writes it. Some writers put the token in an OCTET STRING, or the token itself, under the tag,
// or tag the bit string implicitly.
common::Result<std::optional<std::string>> optionalTimeStamp(Reader& reader) {
  const auto tag = reader.PeekTag();
  // The content of a primitive [0] is the bit string's own content: its first byte, the unused-bit
  // count, must be 0, and the rest is the token.
  if (tag == der::kContext0Primitive) {
    std::string_view content;
    QV_TAKE(content, reader.Read(der::kContext0Primitive));
    if (content.empty() || content[0] != 0) return common::Fail("der: bad time stamp bit string");
    return std::optional<std::string>(std::string(content.substr(1)));
  }
  // A missing [0] element is not an error: the result is empty, and whatever follows is left for
  // the caller.
  if (tag != der::kContext0) return std::optional<std::string>();
  Reader wrapped;
  QV_TAKE(wrapped, reader.Enter(der::kContext0));
  std::string token;
  // An empty [0] peeks as nullopt, becomes 0, and fails in the default case.
  switch (wrapped.PeekTag().value_or(0)) {
    case der::kBitString:
      QV_TAKE(token, wrapped.ReadBitString());
      break;
    case der::kOctetString:
      QV_TAKE(token, text(wrapped, der::kOctetString));
      break;
    case der::kSequence: {
      std::string_view element;
      // A SEQUENCE is taken as the token itself and kept whole, header included.
      QV_TAKE(element, wrapped.ReadElement(der::kSequence));
      token = std::string(element);
      break;
    }
    default:
      return common::Fail("der: the time stamp is neither a bit string nor a token");
  }
  return std::optional<std::string>(std::move(token));
}

// SES_CertList: certificates (type 1) or CertDigestObj {type, value} (type 2).
common::Status readCertList(Reader& list, int64_t list_type, std::vector<std::string>& certs,
                            std::vector<CertificateDigest>& digests) {
  // Reads to the end of the list. Type 2 entries are SEQUENCEs of an algorithm name and an OCTET
  // STRING digest; any other type reads bare OCTET STRING certificates.
  while (!list.Empty()) {
    if (list_type == 2) {
      Reader object;
      CertificateDigest entry;
      QV_TAKE(object, list.Enter());
      QV_TAKE(entry.algorithm, anyText(object));
      QV_TAKE(entry.digest, text(object, der::kOctetString));
      digests.push_back(std::move(entry));
    } else {
      std::string cert;
      QV_TAKE(cert, text(list, der::kOctetString));
      certs.push_back(std::move(cert));
    }
  }
  return {};
}

// SES_ESPropertyInfo of any version into `facts`. Version 1 has no certListType and may keep its
// dates as UTCTime.
common::Status readProperty(std::string_view property_der, SealFacts& facts) {
  Reader outer(property_der);
  Reader property, list;
  QV_TAKE(property, outer.Enter());
  if (auto type = property.ReadInteger(); !type) return std::unexpected(type.error());
  QV_TAKE(facts.name, text(property, der::kUtf8String));
  facts.cert_list_type = 1;
  // When no INTEGER follows the name, the certListType stays 1.
  if (property.PeekTag() == der::kInteger) QV_TAKE(facts.cert_list_type, property.ReadInteger());
  QV_TAKE(list, property.Enter());
  if (facts.cert_list_type != 1 && facts.cert_list_type != 2)
    return common::Fail("unknown certListType " + std::to_string(facts.cert_list_type));
  // The list's error is passed on with a prefix as one text, which ReadSealFacts stores as
  // property_problem.
  if (auto read = readCertList(list, facts.cert_list_type, facts.certs, facts.cert_digests); !read)
    return common::Fail("the certificate list cannot be read: " + read.error().text);
  QV_TAKE(facts.create_date, moment(property));
  QV_TAKE(facts.valid_start, moment(property));
  QV_TAKE(facts.valid_end, moment(property));
  return {};
}

// ExtensionDatas: SEQUENCE OF ExtData {extnID, critical BOOLEAN DEFAULT FALSE, extnValue}.
common::Result<std::vector<SealExtension>> readExtensions(Reader& reader) {
  Reader list;
  // Only the identifier and the critical flag are kept; extnValue is left unread in each discarded
  // data reader.
  QV_TAKE(list, reader.Enter());
  std::vector<SealExtension> extensions;
  while (!list.Empty()) {
    Reader data;
    SealExtension extension;
    QV_TAKE(data, list.Enter());
    QV_TAKE(extension.id, data.ReadOid());
    // Without a BOOLEAN, critical keeps whatever value SealExtension gives it by default.
    if (data.PeekTag() == der::kBoolean) QV_TAKE(extension.critical, data.ReadBoolean());
    extensions.push_back(std::move(extension));
  }
  return extensions;
}

// The strict reading that DecodeSeal uses: the header id must be "ES" with version 4 or 5, the
// certListType is required, and dates must be GeneralizedTime. Elements after the picture are not
// looked at.
common::Result<SesSealInfo> decodeSealInfo(std::string_view der) {
  Reader outer(der);
  Reader info, header, property, certs, picture;
  SesSealInfo result;
  QV_TAKE(info, outer.Enter());
  QV_TAKE(header, info.Enter());
  std::string id;
  QV_TAKE(id, text(header, der::kIa5String));
  QV_TAKE(result.version, header.ReadInteger());
  if (id != "ES" || !isVersion4Or5(result.version))
    return common::Fail("not a version 4 or 5 seal");
  QV_TAKE(result.vid, text(header, der::kIa5String));
  QV_TAKE(result.es_id, text(info, der::kIa5String));
  QV_TAKE(property, info.Enter());
  QV_TAKE(result.type, property.ReadInteger());
  QV_TAKE(result.name, text(property, der::kUtf8String));
  int64_t cert_list_type = 0;
  QV_TAKE(cert_list_type, property.ReadInteger());
  if (cert_list_type != 1 && cert_list_type != 2) return common::Fail("unknown certListType");
  QV_TAKE(certs, property.Enter());
  if (auto read = readCertList(certs, cert_list_type, result.certs, result.cert_digests); !read)
    return std::unexpected(read.error());
  QV_TAKE(result.create_date, text(property, der::kGeneralizedTime));
  QV_TAKE(result.valid_start, text(property, der::kGeneralizedTime));
  QV_TAKE(result.valid_end, text(property, der::kGeneralizedTime));
  QV_TAKE(picture, info.Enter());
  QV_TAKE(result.picture_type, text(picture, der::kIa5String));
  QV_TAKE(result.picture, text(picture, der::kOctetString));
  QV_TAKE(result.width_mm, picture.ReadInteger());
  QV_TAKE(result.height_mm, picture.ReadInteger());
  return result;
}

}  // namespace

// When there are any certificate digests, the list holds only the digests and certListType is 2,
// so certs are not written. Otherwise the type is 1 and the list holds the certificates. Digest
// algorithms are written as PrintableString, which anyText reads back. No extensions are written.
std::string EncodeSealInfo(const SesSealInfo& info) {
  std::string list;
  if (info.cert_digests.empty()) {
    for (const auto& cert : info.certs) list += der::OctetString(cert);
  }
  for (const auto& entry : info.cert_digests) {
    list += der::Sequence({der::PrintableString(entry.algorithm), der::OctetString(entry.digest)});
  }
  return der::Sequence({
      der::Sequence({der::Ia5String("ES"), der::Integer(info.version), der::Ia5String(info.vid)}),
      der::Ia5String(info.es_id),
      der::Sequence({der::Integer(info.type), der::Utf8String(info.name),
                     der::Integer(info.cert_digests.empty() ? 1 : 2),
                     der::Element(der::kSequence, list), der::GeneralizedTime(info.create_date),
                     der::GeneralizedTime(info.valid_start), der::GeneralizedTime(info.valid_end)}),
      der::Sequence({der::Ia5String(info.picture_type), der::OctetString(info.picture),
                     der::Integer(info.width_mm), der::Integer(info.height_mm)}),
  });
}

namespace {

// An absent stamp gives an empty string, which adds no bytes to the enclosing SEQUENCE. A present
// stamp is written as [0] EXPLICIT around a BIT STRING.
std::string timeStampElement(const std::optional<std::string>& time_stamp) {
  return time_stamp ? der::Element(der::kContext0, der::BitString(*time_stamp)) : std::string();
}

}  // namespace

// info_der is inserted as given, so it must already be an encoded SES_SealInfo, such as
// EncodeSealInfo returns.
std::string EncodeSeal(std::string_view info_der, std::string_view maker_cert,
                       std::string_view signature, const std::optional<std::string>& time_stamp) {
  return der::Sequence({info_der, der::OctetString(maker_cert), der::Oid(kSm2WithSm3),
                        der::BitString(signature), timeStampElement(time_stamp)});
}

// The field order matches the one DecodeSignature reads for versions 4 and 5.
std::string EncodeTbsSign(std::string_view seal_der, std::string_view time,
                          std::string_view data_hash, std::string_view property, int64_t version) {
  return der::Sequence({der::Integer(version), seal_der, der::GeneralizedTime(time),
                        der::BitString(data_hash), der::Ia5String(property)});
}

std::string EncodeSignature(std::string_view tbs_der, std::string_view cert,
                            std::string_view signature,
                            const std::optional<std::string>& time_stamp) {
  return der::Sequence({tbs_der, der::OctetString(cert), der::Oid(kSm2WithSm3),
                        der::BitString(signature), timeStampElement(time_stamp)});
}

common::Result<Seal> DecodeSeal(std::string_view der) {
  Reader outer(der);
  Reader seal;
  QV_TAKE(seal, outer.Enter());
  // The input must be exactly one element.
  if (!outer.Empty()) return common::Fail("der: bytes after the seal");
  Seal result;
  std::string_view info_der;
  QV_TAKE(info_der, seal.ReadElement(der::kSequence));
  // The info is kept both as its exact bytes and decoded.
  result.info_der = std::string(info_der);
  QV_TAKE(result.info, decodeSealInfo(info_der));
  QV_TAKE(result.maker_cert, text(seal, der::kOctetString));
  QV_TAKE(result.algorithm, seal.ReadOid());
  QV_TAKE(result.signature, seal.ReadBitString());
  QV_TAKE(result.time_stamp, optionalTimeStamp(seal));
  if (!seal.Empty()) return common::Fail("der: unexpected element at the end of the seal");
  return result;
}

// The header id and version are read but not checked here; a property that cannot be read becomes
// property_problem instead of an error.
common::Result<SealFacts> ReadSealFacts(std::string_view der) {
  Reader outer(der);
  Reader seal, info, header;
  QV_TAKE(seal, outer.Enter());
  if (!outer.Empty()) return common::Fail("der: bytes after the seal");
  std::string_view info_der;
  QV_TAKE(info_der, seal.ReadElement(der::kSequence));
  SealFacts facts;
  Reader info_outer(info_der);
  QV_TAKE(info, info_outer.Enter());
  QV_TAKE(header, info.Enter());
  QV_TAKE(facts.header_id, text(header, der::kIa5String));
  QV_TAKE(facts.version, header.ReadInteger());
  QV_TAKE(facts.es_id, text(info, der::kIa5String));
  std::string_view property_der;
  QV_TAKE(property_der, info.ReadElement(der::kSequence));
  if (auto read = readProperty(property_der, facts); !read)
    facts.property_problem = read.error().text;
  // If the name is still empty, the type and name are read again on their own, and a failure here
  // is ignored.
  if (facts.name.empty()) {
    // The name is shown even when the rest of the property is not understood.
    Reader property_outer(property_der);
    if (auto property = property_outer.Enter(); property && property->ReadInteger()) {
      if (auto name = text(*property, der::kUtf8String)) facts.name = *name;
    }
  }
  // The picture is skipped whatever its tag. A SEQUENCE right after it is taken as the extensions,
  // and a failure there, unlike one in the property, ends the read.
  if (auto picture = info.Skip(); !picture) return std::unexpected(picture.error());
  if (info.PeekTag() == der::kSequence) {
    auto extensions = readExtensions(info);
    if (!extensions)
      return common::Fail("the seal's extensions cannot be read: " + extensions.error().text);
    facts.extensions = std::move(*extensions);
  }

  // Versions 4 and 5 keep the maker's part in the seal itself; version 1 in a SES_SignInfo.
  Reader maker = seal;
  // maker is a copy of seal, so entering moves seal past the SEQUENCE while maker reads inside it.
  // Without a SEQUENCE, maker reads the seal's remaining elements and seal itself stays where it
  // is.
  if (seal.PeekTag() == der::kSequence) QV_TAKE(maker, seal.Enter());
  std::string_view cert_der, algorithm_der;
  // A temporary copy captures the whole certificate element, header included, without moving
  // maker, and the next line reads its content. The algorithm element is captured the same way.
  QV_TAKE(cert_der, Reader(maker).ReadElement(der::kOctetString));
  QV_TAKE(facts.maker_cert, text(maker, der::kOctetString));
  QV_TAKE(algorithm_der, Reader(maker).ReadElement(der::kOid));
  QV_TAKE(facts.algorithm, maker.ReadOid());
  QV_TAKE(facts.signature, maker.ReadBitString());
  QV_TAKE(facts.time_stamp, optionalTimeStamp(maker));
  // signed_forms[0] is a SEQUENCE rebuilt from the raw info, certificate and algorithm elements,
  // and [1] is the info alone. For any version but 1 the two are swapped, so the info alone comes
  // first.
  facts.signed_forms = {der::Sequence({info_der, cert_der, algorithm_der}), std::string(info_der)};
  if (facts.version != 1) std::swap(facts.signed_forms[0], facts.signed_forms[1]);
  return facts;
}

// Keeps TBS_Sign and the seal inside it as exact bytes beside the decoded fields; the layout after
// the seal depends on the version read first.
common::Result<Signature> DecodeSignature(std::string_view der) {
  Reader outer(der);
  Reader signature, tbs;
  QV_TAKE(signature, outer.Enter());
  if (!outer.Empty()) return common::Fail("der: bytes after the signature");
  Signature result;
  std::string_view tbs_der;
  QV_TAKE(tbs_der, signature.ReadElement(der::kSequence));
  result.tbs_der = std::string(tbs_der);
  Reader tbs_outer(tbs_der);
  QV_TAKE(tbs, tbs_outer.Enter());
  QV_TAKE(result.version, tbs.ReadInteger());
  std::string_view seal_der;
  QV_TAKE(seal_der, tbs.ReadElement(der::kSequence));
  result.seal_der = std::string(seal_der);
  // Versions 4 and 5 keep time, hash and property in TBS_Sign, and put the certificate, algorithm,
  // signature and optional time stamp after it.
  if (isVersion4Or5(result.version)) {
    QV_TAKE(result.time, text(tbs, der::kGeneralizedTime));
    QV_TAKE(result.data_hash, tbs.ReadBitString());
    QV_TAKE(result.property, text(tbs, der::kIa5String));
    QV_TAKE(result.cert, text(signature, der::kOctetString));
    QV_TAKE(result.algorithm, signature.ReadOid());
    QV_TAKE(result.signature, signature.ReadBitString());
    QV_TAKE(result.time_stamp, optionalTimeStamp(signature));
    return result;
  }
  // In version 1 the algorithm is also inside TBS_Sign, and no time stamp is read after the
  // signature.
  if (result.version == 1) {
    // Version 1 keeps the time as a bit string and the certificate inside TBS_Sign.
    QV_TAKE(result.time, tbs.ReadBitString());
    QV_TAKE(result.data_hash, tbs.ReadBitString());
    QV_TAKE(result.property, text(tbs, der::kIa5String));
    QV_TAKE(result.cert, text(tbs, der::kOctetString));
    QV_TAKE(result.algorithm, tbs.ReadOid());
    QV_TAKE(result.signature, signature.ReadBitString());
    return result;
  }
  // Any other version, such as 2, fails with its number in the error text.
  return common::Fail("unsupported SES_Signature version " + std::to_string(result.version));
}

}  // namespace qv::seal
