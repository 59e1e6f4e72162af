#include "common/crypto/digest.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cctype>

#include "common/crypto/openssl_error.h"
#include "common/crypto/openssl_ptr.h"

namespace qv::crypto {

namespace {

constexpr std::string_view kSm3Oid = "1.2.156.10197.1.401";

}  // namespace

const EVP_MD* DigestNamed(std::string_view method) {
  // SM3 is also named by the arcs below its identifier (".1" and ".2" for its two uses).
  if (method == kSm3Oid || method.starts_with(std::string(kSm3Oid) + ".")) return EVP_sm3();
  std::string name(method);
  // OpenSSL knows "SHA256" and "SHA2-256" but spells SM3 in lower case only.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const EVP_MD* digest = EVP_get_digestbyname(name.c_str())) return digest;
  const int nid = OBJ_txt2nid(std::string(method).c_str());
  return nid == NID_undef ? nullptr : EVP_get_digestbynid(nid);
}

common::Result<std::string> DigestByMethod(std::string_view method, std::string_view data) {
  const EVP_MD* digest = DigestNamed(method);
  if (digest == nullptr)
    return common::Fail("unknown digest method \"" + std::string(method) + "\"");
  std::string out(static_cast<size_t>(EVP_MD_get_size(digest)), '\0');
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &length,
                 digest, nullptr) != 1) {
    return std::unexpected(OpenSslError("digest"));
  }
  out.resize(length);
  return out;
}

}  // namespace qv::crypto
