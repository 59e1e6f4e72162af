#pragma once

#include <string>
#include <string_view>

#include "common/crypto/sm2.h"
#include "server/oes/seal_operations.h"

namespace qv::signing {

// A provider that answers everything and fails where a test says: the seal "SEAL", a 40 mm seal
// (or `seal_width` wide), a fixed signing time, SM3 digests and the signed value "SIGNED".
class ScriptedOperations : public oes::SealOperations {
 public:
  bool fail_sign = false;
  bool empty_seal = false;
  int seal_width = 40;
  common::Result<std::string> SealList(const std::string&) override { return std::string("null"); }
  common::Result<std::string> Seal(const std::string&, const std::string&) override {
    return std::string(empty_seal ? "" : "SEAL");
  }
  common::Result<protocol::OESBaseInfo> BaseInfo(const std::string&, const std::string&) override {
    protocol::OESBaseInfo info;
    info.provider.PuchName = "Scripted";
    info.seal_width = seal_width;
    info.seal_height = 40;
    info.signature_datetime = "20261216000000Z";
    info.digest_method = "1.2.156.10197.1.401";
    info.signature_method = "1.2.156.10197.1.501";
    return info;
  }
  common::Result<std::string> Digest(std::string_view data, std::string_view,
                                     const std::string&) override {
    return crypto::Sm3(data);
  }
  common::Result<std::string> Sign(protocol::SignParameter) override {
    if (fail_sign) return common::Fail("the seal refused");
    return std::string("SIGNED");
  }
};

}  // namespace qv::signing
