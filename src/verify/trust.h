#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/toml_lookup.h"

// What a verifier trusts: the anchors of each kind of certificate, the intermediate authorities
// that may complete a path, and the revocation lists to consult.
namespace qv::verify {

// Files and folders, as configured: each a PEM bundle or a DER file; a folder contributes every
// file in it whose name ends in .pem, .crt, .cer or .der (.crl, .pem or .der for lists).
struct TrustSources {
  std::vector<std::string> signer_anchors;
  std::vector<std::string> seal_maker_anchors;
  std::vector<std::string> intermediates;
  std::vector<std::string> timestamp_anchors;
  std::vector<std::string> revocation_lists;
};

// The DER certificates and lists the sources hold, read once. Immutable; share it freely.
struct TrustMaterial {
  std::vector<std::string> signer_anchors;
  std::vector<std::string> seal_maker_anchors;
  std::vector<std::string> intermediates;
  std::vector<std::string> timestamp_anchors;
  std::vector<std::string> revocation_lists;

  // Fails naming the file that cannot be read or holds nothing of its kind.
  static common::Result<TrustMaterial> Load(const TrustSources& sources);
};

// Reads the [verify] section of a configuration into `sources`: signer_anchors,
// seal_maker_anchors, intermediates, timestamp_anchors and crls, each a path or a list of paths.
// A relative path is taken against `base_folder`, the folder of the configuration file. Without
// the section, `sources` is left as it is.
common::Status DecodeTrustSources(const toml::table& root, const std::string& base_folder,
                                  TrustSources& sources);

}  // namespace qv::verify
