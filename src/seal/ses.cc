#include "seal/ses.h"

#include "seal/der.h"

namespace qv::seal {

namespace {

using der::Reader;

common::Result<std::string> text(Reader& reader, uint8_t tag) {
  auto content = reader.Read(tag);
  if (!content) return std::unexpected(content.error());
  return std::string(*content);
}

common::Result<SesSealInfo> decodeSealInfo(std::string_view der) {
  Reader outer(der);
  Reader info, header, property, certs, picture;
  SesSealInfo result;
  QV_TAKE(info, outer.Enter());
  QV_TAKE(header, info.Enter());
  std::string id;
  int64_t version = 0;
  QV_TAKE(id, text(header, der::kIa5String));
  QV_TAKE(version, header.ReadInteger());
  if (id != "ES" || version != 4) return common::Fail("not a version 4 seal");
  QV_TAKE(result.vid, text(header, der::kIa5String));
  QV_TAKE(result.es_id, text(info, der::kIa5String));
  QV_TAKE(property, info.Enter());
  QV_TAKE(result.type, property.ReadInteger());
  QV_TAKE(result.name, text(property, der::kUtf8String));
  int64_t cert_list_type = 0;
  QV_TAKE(cert_list_type, property.ReadInteger());
  QV_TAKE(certs, property.Enter());
  while (!certs.Empty()) {
    std::string cert;
    QV_TAKE(cert, text(certs, der::kOctetString));
    if (cert_list_type == 1) result.certs.push_back(std::move(cert));
  }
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

std::string EncodeSealInfo(const SesSealInfo& info) {
  std::string certs;
  for (const auto& cert : info.certs) certs += der::OctetString(cert);
  return der::Sequence({
      der::Sequence({der::Ia5String("ES"), der::Integer(4), der::Ia5String(info.vid)}),
      der::Ia5String(info.es_id),
      der::Sequence({der::Integer(info.type), der::Utf8String(info.name), der::Integer(1),
                     der::Element(der::kSequence, certs), der::GeneralizedTime(info.create_date),
                     der::GeneralizedTime(info.valid_start), der::GeneralizedTime(info.valid_end)}),
      der::Sequence({der::Ia5String(info.picture_type), der::OctetString(info.picture),
                     der::Integer(info.width_mm), der::Integer(info.height_mm)}),
  });
}

std::string EncodeSeal(std::string_view info_der, std::string_view maker_cert,
                       std::string_view signature) {
  return der::Sequence(
      {info_der, der::OctetString(maker_cert), der::Oid(kSm2WithSm3), der::BitString(signature)});
}

std::string EncodeTbsSign(std::string_view seal_der, std::string_view time,
                          std::string_view data_hash, std::string_view property) {
  return der::Sequence({der::Integer(4), seal_der, der::GeneralizedTime(time),
                        der::BitString(data_hash), der::Ia5String(property)});
}

std::string EncodeSignature(std::string_view tbs_der, std::string_view cert,
                            std::string_view signature) {
  return der::Sequence(
      {tbs_der, der::OctetString(cert), der::Oid(kSm2WithSm3), der::BitString(signature)});
}

common::Result<Seal> DecodeSeal(std::string_view der) {
  Reader outer(der);
  Reader seal;
  QV_TAKE(seal, outer.Enter());
  if (!outer.Empty()) return common::Fail("der: bytes after the seal");
  Seal result;
  std::string_view info_der;
  QV_TAKE(info_der, seal.ReadElement(der::kSequence));
  result.info_der = std::string(info_der);
  QV_TAKE(result.info, decodeSealInfo(info_der));
  QV_TAKE(result.maker_cert, text(seal, der::kOctetString));
  QV_TAKE(result.algorithm, seal.ReadOid());
  QV_TAKE(result.signature, seal.ReadBitString());
  return result;
}

common::Result<SealFacts> ReadSealFacts(std::string_view der) {
  Reader outer(der);
  Reader seal, info, header, property;
  QV_TAKE(seal, outer.Enter());
  if (!outer.Empty()) return common::Fail("der: bytes after the seal");
  std::string_view info_der;
  QV_TAKE(info_der, seal.ReadElement(der::kSequence));
  SealFacts facts;
  Reader info_outer(info_der);
  QV_TAKE(info, info_outer.Enter());
  QV_TAKE(header, info.Enter());
  std::string id;
  QV_TAKE(id, text(header, der::kIa5String));
  QV_TAKE(facts.version, header.ReadInteger());
  if (id != "ES") return common::Fail("not an electronic seal (header \"" + id + "\")");
  QV_TAKE(facts.es_id, text(info, der::kIa5String));
  QV_TAKE(property, info.Enter());
  if (auto type = property.ReadInteger(); !type) return std::unexpected(type.error());
  QV_TAKE(facts.name, text(property, der::kUtf8String));

  // Version 4 keeps the maker's part in the seal itself; version 1 in a SES_SignInfo.
  Reader maker = seal;
  if (seal.PeekTag() == der::kSequence) QV_TAKE(maker, seal.Enter());
  std::string_view cert_der, algorithm_der;
  QV_TAKE(cert_der, Reader(maker).ReadElement(der::kOctetString));
  QV_TAKE(facts.maker_cert, text(maker, der::kOctetString));
  QV_TAKE(algorithm_der, Reader(maker).ReadElement(der::kOid));
  QV_TAKE(facts.algorithm, maker.ReadOid());
  QV_TAKE(facts.signature, maker.ReadBitString());
  facts.signed_forms = {der::Sequence({info_der, cert_der, algorithm_der}), std::string(info_der)};
  if (facts.version != 1) std::swap(facts.signed_forms[0], facts.signed_forms[1]);
  return facts;
}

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
  if (result.version == 4) {
    QV_TAKE(result.time, text(tbs, der::kGeneralizedTime));
    QV_TAKE(result.data_hash, tbs.ReadBitString());
    QV_TAKE(result.property, text(tbs, der::kIa5String));
    QV_TAKE(result.cert, text(signature, der::kOctetString));
    QV_TAKE(result.algorithm, signature.ReadOid());
    QV_TAKE(result.signature, signature.ReadBitString());
    return result;
  }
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
  return common::Fail("unsupported SES_Signature version " + std::to_string(result.version));
}

}  // namespace qv::seal
