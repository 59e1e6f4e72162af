// The signature report on an arbitrary signed value: a package whose one signature's
// SignedValue.dat holds the input, read as a seal signature of either version, a SignedData or a
// bare SM2 value; the input is also read as a seal and as a SignedData directly.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "common/json_text.h"
#include "ofd/signature_check.h"
#include "seal/ses.h"
#include "seal/signed_data.h"

namespace {

const std::map<std::string, std::string>& fixedEntries() {
  static const auto* entries = new std::map<std::string, std::string>{
      {"OFD.xml",
       "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocRoot>"
       "Doc_0/Document.xml</ofd:DocRoot><ofd:Signatures>Doc_0/Signs/Signatures.xml"
       "</ofd:Signatures></ofd:DocBody></ofd:OFD>"},
      {"Doc_0/Document.xml", "<ofd:Document xmlns:ofd=\"http://www.ofdspec.org/2016\"/>"},
      {"Doc_0/Signs/Signatures.xml",
       "<ofd:Signatures xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Signature ID=\"1\" "
       "BaseLoc=\"Sign_0/Signature.xml\"/></ofd:Signatures>"},
      {"Doc_0/Signs/Sign_0/Signature.xml",
       "<ofd:Signature xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:SignedInfo><ofd:References "
       "CheckMethod=\"SM3\"><ofd:Reference FileRef=\"/Doc_0/Document.xml\"><ofd:CheckValue>"
       "AAAA</ofd:CheckValue></ofd:Reference></ofd:References><ofd:StampAnnot PageRef=\"1\"/>"
       "</ofd:SignedInfo><ofd:SignedValue>/Doc_0/Signs/Sign_0/SignedValue.dat</ofd:SignedValue>"
       "</ofd:Signature>"},
  };
  return *entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  (void)qv::seal::ReadSealFacts(value);
  (void)qv::seal::ReadSignedData(value);
  std::vector<std::string> names = {"Doc_0/Signs/Sign_0/SignedValue.dat"};
  for (const auto& [name, content] : fixedEntries()) names.push_back(name);
  const qv::ofd::PackageReader package(
      std::move(names), [&value](const std::string& name) -> qv::common::Result<std::string> {
        if (name == "Doc_0/Signs/Sign_0/SignedValue.dat") return value;
        auto entry = fixedEntries().find(name);
        if (entry == fixedEntries().end()) return qv::common::Fail("no entry " + name);
        return entry->second;
      });
  auto checks = qv::ofd::CheckSignatures(package, 0, {.now = 0, .known_certificates = {}});
  if (checks) (void)qv::common::MarshalJson(qv::ofd::SignatureReportJson(*checks));
  return 0;
}
