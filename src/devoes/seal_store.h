#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/crypto/sm2.h"
#include "common/error.h"

namespace qv::devoes {

// A key and the certificate (DER) that vouches for it.
struct KeyAndCertificate {
  crypto::Sm2Key key;
  std::string certificate;
};

// A folder of seals, one sub-folder per seal id holding:
//   seal.esl          the SES_Seal in DER, made once: every use hands out these very bytes
//   signer-key.pem    the signer's SM2 private key
//   signer-cert.der   the signer's certificate
//   maker-cert.der    the seal maker's certificate
//   maker-key.pem     the seal maker's private key
// and, when the store has a time-stamp authority, a sub-folder tsa/ with tsa-key.pem and
// tsa-cert.der: the provider then puts a time stamp over every signature value it makes.
//
// Without a development root the seal maker's certificate is self-signed and issues the signer's.
// With one (a folder holding root-key.pem, root-cert.der and root-cert.pem, made when missing and
// shared by any number of stores), the root issues the seal maker's, the signer's and the
// authority's certificates, so that a verifier that trusts root-cert.pem trusts them all.
class SealStore {
 public:
  struct Entry {
    std::string seal_der;
    crypto::Sm2Key signer_key;
    std::string signer_cert;
    std::optional<KeyAndCertificate> time_stamp_authority;
  };

  explicit SealStore(std::string folder) : folder_(std::move(folder)) {}

  // The ids of the seals, sorted. Fails when the folder cannot be read or holds no seal.
  common::Result<std::vector<std::string>> Ids() const;
  common::Result<Entry> Load(const std::string& id) const;

  // Makes a new seal `id` named `name` in `folder` (created when missing): fresh SM2 keys, the
  // seal maker's and the signer's certificates (issued by the root in `root_folder` when it is
  // not empty), the picture, and the SES_Seal signed by the maker, valid for `years` years from
  // now.
  static common::Status Create(const std::string& folder, const std::string& id,
                               const std::string& name, int years,
                               const std::string& root_folder = "");

  // Gives the store in `folder` a time-stamp authority, issued by the root in `root_folder` when
  // it is not empty, else self-signed; an authority it already has is kept.
  static common::Status CreateTimeStampAuthority(const std::string& folder, int years,
                                                 const std::string& root_folder = "");

 private:
  std::string folder_;
};

// The development root in `folder`: read when the folder holds one, else made (valid for
// `years` years) and written there.
common::Result<KeyAndCertificate> LoadOrCreateRoot(const std::string& folder, int years);

}  // namespace qv::devoes
