#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "oeshost/oes_library.h"

namespace qv::oeshost {

// One configured provider.
struct OESProvider {
  std::string Id;
  std::string Name;
  std::string DllFilePath;
  std::string ActualOESDllFilePath;  // handed to the library through OES_SetPath
};

// The providers of oes.toml. Built once at start, immutable afterwards.
class ProviderRegistry {
 public:
  // Rows are id, display name, library path and an optional OES_SetPath path; shorter rows are
  // skipped and, for an id given twice, the first row wins.
  static ProviderRegistry LoadOESProviders(const std::vector<std::vector<std::string>>& rows);

  // Loads the library of `provider` (looked up lower-cased, so ids configured with capitals are
  // never found). Fails with "unknown seal provider" or the load's error.
  common::Result<std::unique_ptr<OESBase>> NewOES(std::string_view provider) const;

 private:
  std::map<std::string, OESProvider, std::less<>> providers_;
};

// The loaded libraries, keyed by the provider text exactly as a command gave it. Confined to the
// host's command task.
class LibraryCache {
 public:
  OESBase* Find(const std::string& provider);
  // Keeps `library` unless the provider has one already.
  void AddOESCache(const std::string& provider, std::unique_ptr<OESBase> library);
  // Unloads and forgets the provider's library, if it has one.
  void DelOESCache(const std::string& provider);

 private:
  std::map<std::string, std::unique_ptr<OESBase>> libraries_;
};

}  // namespace qv::oeshost
