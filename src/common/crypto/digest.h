#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

typedef struct evp_md_st EVP_MD;

namespace qv::crypto {

// The digest of `data` by the method a document names: "SM3", "SHA256", "SHA1", ... or the
// method's object identifier ("1.2.156.10197.1.401"). Fails for a method OpenSSL does not know.
// OpenSSL's digest for such a method, or null.
const EVP_MD* DigestNamed(std::string_view method);

common::Result<std::string> DigestByMethod(std::string_view method, std::string_view data);

}  // namespace qv::crypto
