// The command protocol's JSON records on arbitrary text. A record that decodes is encoded, and
// that encoding must decode to the same encoding again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/records.h"

namespace {

template <typename Record>
void roundTrip(std::string_view json) {
  auto record = qv::protocol::Decode<Record>(json);
  if (!record) return;
  const std::string encoded = qv::protocol::Encode(*record);
  auto again = qv::protocol::Decode<Record>(encoded);
  if (!again || qv::protocol::Encode(*again) != encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  using namespace qv::protocol;
  roundTrip<Command>(json);
  roundTrip<GetSealListParameter>(json);
  roundTrip<GetSealParameter>(json);
  roundTrip<GetBaseInfoParameter>(json);
  roundTrip<DigestParameter>(json);
  roundTrip<SignParameter>(json);
  roundTrip<SealListEntry>(json);
  roundTrip<OESBaseInfo>(json);
  if (auto seals = DecodeSealList(json)) {
    if (!DecodeSealList(EncodeSealList(*seals))) std::abort();
  }
  return 0;
}
