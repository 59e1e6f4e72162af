/*
 * Fills a string of the asked length from OpenSSL's random generator.
 */
#include "common/crypto/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include "common/crypto/openssl_error.h"

namespace qv::crypto {

common::Result<std::string> RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  // A zero count skips the call and answers an empty string.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return std::unexpected(OpenSslError("random source"));
  }
  return bytes;
}

}  // namespace qv::crypto
