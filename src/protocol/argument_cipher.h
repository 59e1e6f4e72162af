#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::protocol {

// The key the service and its clients use until one is configured: documented, hence public.
inline constexpr char kDefaultArgumentKey[] = "9081726354453627";

// The argument cipher: AES in ECB mode with PKCS#7 padding, keyed by the bytes of the configured
// key text (16, 24 or 32 bytes select AES-128, -192 or -256).

// `bytes` followed by k - (n mod k) bytes of that value: never empty, a whole block when n is a
// multiple of k.
std::string PKCS7Padding(std::string_view bytes, size_t block_size);

// Pads and enciphers `plain`; the result is 1 to 16 bytes longer. Fails only on a key of the
// wrong size.
common::Result<std::string> AesECBEncrypt(std::string_view plain, std::string_view key);

// Deciphers and unpads `cipher`: the last plain byte n is taken as the padding length and n bytes
// are dropped, nothing else is checked (n = 0 keeps every byte). Fails on a key of the wrong size.
// Raises a Fault when `cipher` is not made of full blocks, is empty, or its count exceeds the
// plain length.
common::Result<std::string> AesECBDecrypt(std::string_view cipher, std::string_view key);

}  // namespace qv::protocol
