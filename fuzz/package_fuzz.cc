// The package handle on arbitrary archive bytes: open, list, read every entry, read it as a
// document (its entry point, its page list, its text, its drawing copy), write one entry, save in
// place and read back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ofd/document_model.h"
#include "ofd/text_finder.h"
#include "ofd/view_copy.h"
#include "server/package/file_op.h"

namespace {

// A scratch folder for one input, removed with everything in it when the input is done (libFuzzer
// leaves without running static destructors, so nothing may outlive an input).
struct ScratchFolder {
  ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qv-package-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::filesystem::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ScratchFolder scratch;
  const std::string path = (scratch.path / "package.ofd").string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), size);
  auto op = qv::package::FileOp::NewFileOp(path);
  if (!op || !(*op)->OpenOfdFile()) return 0;
  auto names = (*op)->GetFileList();
  if (names) {
    for (const auto& name : *names) {
      (void)(*op)->IsExist(name);
      (void)(*op)->ReadOfdFile(name);
    }
  }
  {
    const qv::ofd::PackageReader package = (*op)->Reader();
    (void)qv::ofd::CheckEntryPoint(package);
    (void)qv::ofd::LoadDocument(package, 0);
    (void)qv::ofd::FindText(package, 0, "a");
    (void)qv::ofd::MakeViewCopy(package, 0);
  }
  (void)(*op)->WriteOfdFile("Doc_0/Fuzz.xml", "<x/>");
  if ((*op)->SaveOfdFile("")) {
    // A saved package is a whole archive that holds the written entry.
    if (!(*op)->ReadOfdFile("Doc_0/Fuzz.xml")) std::abort();
  }
  (void)(*op)->Download();
  (*op)->CloseOfdFile();
  return 0;
}
