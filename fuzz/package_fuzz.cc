// The package handle on arbitrary archive bytes: open, list, read every entry, write one, save in
// place and read back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/package/file_op.h"

namespace {

// One scratch folder for the life of the fuzzer.
const std::filesystem::path& scratch() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-package-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (scratch() / "package.ofd").string();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  auto op = qv::package::FileOp::NewFileOp(path);
  if (!op || !(*op)->OpenOfdFile()) return 0;
  auto names = (*op)->GetFileList();
  if (names) {
    for (const auto& name : *names) {
      (void)(*op)->IsExist(name);
      (void)(*op)->ReadOfdFile(name);
    }
  }
  (void)(*op)->WriteOfdFile("Doc_0/Fuzz.xml", "<x/>");
  if ((*op)->SaveOfdFile("")) {
    // A saved package is a whole archive that holds the written entry.
    if (!(*op)->ReadOfdFile("Doc_0/Fuzz.xml")) std::abort();
  }
  (void)(*op)->Downdload();
  (*op)->CloseOfdFile();
  return 0;
}
