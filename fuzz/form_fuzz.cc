// A request body as the routes take it: the URL-encoded form, then every argument through Base64
// and the argument cipher.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/base64.h"
#include "common/error.h"
#include "protocol/argument_cipher.h"
#include "server/http/form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)qv::http::QueryUnescape(body);
  auto form = qv::http::ParseQuery(body);
  if (!form) return 0;
  for (const char* name : {"f", "u", "v", "d", "p", "i", "x", "y", "b", "sp", "t"}) {
    auto bytes = qv::common::Base64Decode(form->Get(name));
    if (!bytes) continue;
    try {
      (void)qv::protocol::AesECBDecrypt(*bytes, "9081726354453627");
    } catch (const qv::common::Fault&) {
      // A cipher text of the wrong length is raised, and the route's guard catches it.
    }
  }
  return 0;
}
