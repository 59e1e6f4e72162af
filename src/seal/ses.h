#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

// The electronic-seal structures of version 4: SES_Seal (the seal) and SES_Signature (a signature
// made with it), in DER. Decoding keeps the exact bytes of the parts a verifier checks.
namespace qv::seal {

inline constexpr char kSm2WithSm3[] = "1.2.156.10197.1.501";
inline constexpr char kSm3[] = "1.2.156.10197.1.401";

// SES_SealInfo: what the seal says of itself.
struct SesSealInfo {
  std::string vid;  // vendor id of the header "ES"/4/vid
  std::string es_id;
  int64_t type = 1;
  std::string name;
  std::vector<std::string> certs;                   // DER certificates bound to the seal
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
};

std::string EncodeSealInfo(const SesSealInfo& info);
std::string EncodeSeal(std::string_view info_der, std::string_view maker_cert,
                       std::string_view signature);
std::string EncodeTbsSign(std::string_view seal_der, std::string_view time,
                          std::string_view data_hash, std::string_view property);
std::string EncodeSignature(std::string_view tbs_der, std::string_view cert,
                            std::string_view signature);

common::Result<Seal> DecodeSeal(std::string_view der);

// What a verifier needs of a seal of version 1 or 4, whoever made it: the parts it names are read
// strictly, the rest of the seal information is passed over.
struct SealFacts {
  int64_t version = 0;
  std::string es_id;
  std::string name;
  std::string maker_cert;  // DER
  std::string algorithm;   // dotted
  std::string signature;   // as stored in the bit string
  // The bytes the seal maker may have signed: version 1 signs the SEQUENCE of the seal
  // information, the maker's certificate and the algorithm as stored, version 4 the seal
  // information alone. The version's own form comes first.
  std::vector<std::string> signed_forms;
};
common::Result<SealFacts> ReadSealFacts(std::string_view der);
// Version 4, and the older version 1 layout (whose seal is not decoded).
common::Result<Signature> DecodeSignature(std::string_view der);

}  // namespace qv::seal
