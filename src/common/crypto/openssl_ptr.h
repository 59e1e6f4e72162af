#pragma once

#include <openssl/evp.h>

#include <memory>

namespace qv::crypto {

// Owning pointers for OpenSSL handles, each freed by its own function.
template <typename T, void (*Free)(T*)>
struct OpenSslFree {
  void operator()(T* pointer) const { Free(pointer); }
};
using CipherContext =
    std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdContext = std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;

}  // namespace qv::crypto
