#pragma once

#include <string>
#include <vector>

#include "common/crypto/sm2.h"
#include "common/error.h"

namespace qv::devoes {

// A folder of seals, one sub-folder per seal id holding:
//   seal.esl          the SES_Seal in DER, made once: every use hands out these very bytes
//   signer-key.pem    the signer's SM2 private key
//   signer-cert.der   the signer's certificate, issued by the seal maker
//   maker-cert.der    the seal maker's self-signed certificate
//   maker-key.pem     the seal maker's private key
class SealStore {
 public:
  struct Entry {
    std::string seal_der;
    crypto::Sm2Key signer_key;
    std::string signer_cert;
  };

  explicit SealStore(std::string folder) : folder_(std::move(folder)) {}

  // The ids of the seals, sorted. Fails when the folder cannot be read or holds no seal.
  common::Result<std::vector<std::string>> Ids() const;
  common::Result<Entry> Load(const std::string& id) const;

  // Makes a new seal `id` named `name` in `folder` (created when missing): fresh SM2 keys, a
  // self-signed seal-maker certificate, a signer certificate issued by it, the picture, and the
  // SES_Seal signed by the maker, valid for `years` years from now.
  static common::Status Create(const std::string& folder, const std::string& id,
                               const std::string& name, int years);

 private:
  std::string folder_;
};

}  // namespace qv::devoes
