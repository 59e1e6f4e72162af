/*
 * Builds an Error from the oldest queued OpenSSL error, then empties the queue.
 */
#include "common/crypto/openssl_error.h"

#include <openssl/err.h>

#include <string>

namespace qv::crypto {

common::Error OpenSslError(std::string_view what) {
  std::string text(what);
  text += ": ";
  const unsigned long code = ERR_get_error();
  if (code == 0) {
    text += "unknown failure";
  } else {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += reason;
  }
  // Dropping the rest keeps stale reasons out of the next failure.
  ERR_clear_error();
  return common::Error{std::move(text)};
}

}  // namespace qv::crypto
