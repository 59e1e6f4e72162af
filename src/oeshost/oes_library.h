#pragma once

#include <dlfcn.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qv::oeshost {

// What OES_GetProviderInfo says of the library.
struct LibraryIdentity {
  std::string PuchName, PuchCompany, PuchVersion, PuchExtend;
};

struct SealImage {
  std::string PuchSealImage;  // the image file's bytes
  std::string SealImageType;  // png, gif or jpg, by sniffing
  int PiSealWidth = 0;
  int PiSealHeight = 0;
};

// What OES_GetSealInfo says of a seal.
struct LibrarySealInfo {
  std::string PuchSealId, PuchVersion, PuchVenderId, PuchSealType, PuchSealName;
  std::string PuchCertInfo;  // bytes
  std::string PuchValidStart, PuchValidEnd, PuchSignedDate, PuchSignerName, PuchSignMethod;
};

// The type of an image by its first bytes: "png" when bytes 1-3 are PNG, "gif" when bytes 0-2
// are GIF, "jpg" when bytes 6-9 are JFIF, else "png". Raises a Fault when a test needs a byte
// the image does not have.
std::string SniffImageType(std::string_view image);

// One vendor OES library, loaded with the dynamic loader. Every call resolves its function afresh
// by name; a missing library answers code 16, a missing function code 4370, and every non-zero
// code becomes an error whose text is the library's own message for it (empty when that cannot
// be had). Output buffers are the host's, sized by the two-call length protocol. Empty byte-string
// inputs raise a Fault before the library is called.
// Confined to the host's command task.
class OESBase {
 public:
  OESBase() = default;
  ~OESBase();  // closes the library without OES_Unload: only UnloadOES calls that
  OESBase(const OESBase&) = delete;
  OESBase& operator=(const OESBase&) = delete;

  // Opens `dll_file_path` (lazy binding, symbols kept local) and, when exported, calls
  // OES_SetPath with `actual_dll_file_path`. Fails with "oes dll file path is empty" or
  // "load oes error".
  common::Status LoadOES(const std::string& dll_file_path, const std::string& actual_dll_file_path);
  // Calls OES_Unload when exported, then closes the library.
  void UnloadOES();

  common::Result<LibraryIdentity> GetProviderInfo();
  // The list as one element: the library's text up to its first zero byte.
  common::Result<std::vector<std::string>> GetSealList();
  common::Result<std::string> GetSeal(const std::string& seal_id);
  common::Result<LibrarySealInfo> GetSealInfo(std::string_view seal_data);
  common::Result<SealImage> GetSealImage(std::string_view seal_data, int render_flag);
  common::Result<std::string> GetSignDateTime();
  common::Result<std::string> GetSignMethod();
  common::Result<std::string> GetDigestMethod();
  common::Result<std::string> Digest(std::string_view data, const std::string& digest_method);
  common::Result<std::string> Sign(const std::string& seal_id, const std::string& doc_property,
                                   const std::string& sign_method, const std::string& sign_datetime,
                                   std::string_view digest_value);
  common::Result<bool> Verify(std::string_view seal_data, std::string_view digest_data,
                              const std::string& doc_property, const std::string& sign_method,
                              const std::string& sign_datetime, std::string_view sign_value,
                              int online);
  common::Result<SealImage> GetSignImage(std::string_view sign_value, int render_flag);
  // Fails with "Get error message error" when the library cannot say.
  common::Result<std::string> GetErrMessage(unsigned long code);

 private:
  struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
  };
  template <typename Function, typename... Arguments>
  int call(const char* name, Arguments... arguments);
  common::Error errorFor(int code);
  common::Result<std::string> text(const char* name);
  common::Result<SealImage> image(const char* name, const char* what, std::string_view input,
                                  int render_flag);

  std::unique_ptr<void, LibraryCloser> hModule_;
};

}  // namespace qv::oeshost
