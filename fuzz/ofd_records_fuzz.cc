// The OFD record readers on arbitrary XML; a record that reads is written and must read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ofd/ofd_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  if (auto ofd = qv::ofd::ReadOFD(xml)) {
    if (!qv::ofd::ReadOFD(qv::ofd::WriteOFD(*ofd))) std::abort();
  }
  (void)qv::ofd::ReadDocument(xml);
  (void)qv::ofd::ReadPage(xml);
  if (auto signatures = qv::ofd::ReadSignatures(xml)) {
    if (!qv::ofd::ReadSignatures(qv::ofd::WriteSignatures(*signatures))) std::abort();
  }
  if (auto signature = qv::ofd::ReadSignature(xml)) {
    if (!qv::ofd::ReadSignature(qv::ofd::WriteSignature(*signature))) std::abort();
  }
  return 0;
}
