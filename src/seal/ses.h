#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

// The electronic-seal structures: SES_Seal (the seal) and SES_Signature (a signature made with
// it), in DER, in versions 4 and 5 (and version 1 for reading). Decoding keeps the exact bytes
// of the parts a verifier checks.
//
// Version 5 is version 4 with an optional time stamp at the end of the seal, [0] EXPLICIT
// BIT STRING, as the signature has had since version 4, and 5 in both version fields.
namespace qv::seal {

inline constexpr char kSm2WithSm3[] = "1.2.156.10197.1.501";
inline constexpr char kSm3[] = "1.2.156.10197.1.401";

// One entry of a seal's list of certificate digests (certListType 2): the digest algorithm as
// the writer names it ("SM3", "SHA-256", an identifier) and the digest of the signer's DER
// certificate.
struct CertificateDigest {
  std::string algorithm;
  std::string digest;
};

// SES_SealInfo: what the seal says of itself.
struct SesSealInfo {
  int64_t version = 4;  // 4 or 5
  std::string vid;      // vendor id of the header "ES"/version/vid
  std::string es_id;
  int64_t type = 1;
  std::string name;
  // The signers' DER certificates (certListType 1), or their digests (certListType 2) when
  // `cert_digests` is not empty; the seal then holds the digests alone.
  std::vector<std::string> certs;
  std::vector<CertificateDigest> cert_digests;
  std::string create_date, valid_start, valid_end;  // GeneralizedTime texts
  std::string picture_type;                         // "png"
  std::string picture;
  int64_t width_mm = 0, height_mm = 0;
};

struct Seal {
  SesSealInfo info;
  std::string info_der;    // SES_SealInfo as stored: the seal maker signed these bytes
  std::string maker_cert;  // DER
  std::string algorithm;   // dotted
  std::string signature;   // DER SEQUENCE{r, s}
  std::optional<std::string> time_stamp;  // version 5: over the signature value
};

struct Signature {
  int64_t version = 0;
  std::string tbs_der;   // TBS_Sign as stored: the signer signed these bytes
  std::string seal_der;  // the seal inside, as stored
  std::string time;
  std::string data_hash;
  std::string property;
  std::string cert;  // the signer's DER certificate
  std::string algorithm;
  std::string signature;
  std::optional<std::string> time_stamp;  // over the signature value
};

std::string EncodeSealInfo(const SesSealInfo& info);
std::string EncodeSeal(std::string_view info_der, std::string_view maker_cert,
                       std::string_view signature,
                       const std::optional<std::string>& time_stamp = std::nullopt);
std::string EncodeTbsSign(std::string_view seal_der, std::string_view time,
                          std::string_view data_hash, std::string_view property,
                          int64_t version = 4);
std::string EncodeSignature(std::string_view tbs_der, std::string_view cert,
                            std::string_view signature,
                            const std::optional<std::string>& time_stamp = std::nullopt);

// Versions 4 and 5, strictly.
common::Result<Seal> DecodeSeal(std::string_view der);

// An extension of the seal information (ExtData): its identifier and whether it is critical.
struct SealExtension {
  std::string id;  // dotted
  bool critical = false;
};

// What a verifier needs of a seal of version 1, 4 or 5, whoever made it. The parts that every
// seal must have are read strictly; what the seal says of its signers and its dates is read as
// far as it can be, and `property_problem` says why not further.
struct SealFacts {
  std::string header_id;  // "ES" for an electronic seal
  int64_t version = 0;
  std::string es_id;
  std::string name;
  // The signers: certificates (list type 1, and version 1), or digests (list type 2).
  int64_t cert_list_type = 0;
  std::vector<std::string> certs;
  std::vector<CertificateDigest> cert_digests;
  std::string create_date, valid_start, valid_end;  // as stored: GeneralizedTime or UTCTime
  std::string property_problem;                     // empty when the above were read
  std::vector<SealExtension> extensions;
  std::string maker_cert;  // DER
  std::string algorithm;   // dotted
  std::string signature;   // as stored in the bit string
  std::optional<std::string> time_stamp;
  // The bytes the seal maker may have signed: version 1 signs the SEQUENCE of the seal
  // information, the maker's certificate and the algorithm as stored, versions 4 and 5 the seal
  // information alone. The version's own form comes first.
  std::vector<std::string> signed_forms;
};
common::Result<SealFacts> ReadSealFacts(std::string_view der);

// Versions 4 and 5, and the older version 1 layout (whose seal is not decoded here).
common::Result<Signature> DecodeSignature(std::string_view der);

}  // namespace qv::seal
