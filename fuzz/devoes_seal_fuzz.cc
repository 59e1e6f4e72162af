// The development provider's exported functions on arbitrary DER, through the host's own library
// binding: GetSealInfo and GetSealImage take the bytes as a seal, GetSignImage and Verify as a
// signature (Verify is handed the signature's own dataHash as the digest, so that it goes on to
// the certificate and signature checks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/error.h"
#include "oeshost/oes_library.h"
#include "seal/ses.h"

namespace {

qv::oeshost::OESBase& provider() {
  static qv::oeshost::OESBase* loaded = [] {
    auto* library = new qv::oeshost::OESBase();
    if (!library->LoadOES(QV_DEVOES_LIBRARY, QV_DEVOES_LIBRARY)) std::abort();
    return library;
  }();
  return *loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // the binding refuses empty inputs before the library is called
  const std::string der(reinterpret_cast<const char*>(data), size);
  auto& oes = provider();
  try {
    (void)oes.GetSealInfo(der);
    (void)oes.GetSealImage(der, 0);
    (void)oes.GetSignImage(der, 0);
    const auto signature = qv::seal::DecodeSignature(der);
    const std::string digest =
        signature && !signature->data_hash.empty() ? signature->data_hash : std::string("x");
    (void)oes.Verify(der, digest, "", "", "", der, 0);
    if (signature && !signature->seal_der.empty())
      (void)oes.Verify(signature->seal_der, digest, "", "", "", der, 0);
  } catch (const qv::common::Fault&) {
    // The binding raises on an input it must not pass on (as the host's guard then reports).
  }
  return 0;
}
