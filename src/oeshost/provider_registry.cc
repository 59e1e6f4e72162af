/*
 * Builds the provider table from configuration rows, opens a fresh OESBase for a named provider,
 * and keeps the opened libraries by provider name until they are explicitly unloaded.
 */
#include "oeshost/provider_registry.h"

#include "common/text.h"

namespace qv::oeshost {

ProviderRegistry ProviderRegistry::LoadOESProviders(
    const std::vector<std::vector<std::string>>& rows) {
  ProviderRegistry registry;
  for (const auto& row : rows) {
    if (row.size() < 3) continue;
    // try_emplace leaves an existing id untouched, which is why the first row wins for a duplicate
    // id.
    registry.providers_.try_emplace(
        row[0], OESProvider{row[0], row[1], row[2], row.size() > 3 ? row[3] : ""});
  }
  return registry;
}

common::Result<std::unique_ptr<OESBase>> ProviderRegistry::NewOES(std::string_view provider) const {
  auto found = providers_.find(common::ToLowerAscii(provider));
  if (found == providers_.end()) return common::Fail("unknown seal provider");
  // Each call opens a new library. If the load fails, the unique_ptr goes out of scope and closes
  // the handle.
  auto library = std::make_unique<OESBase>();
  if (auto loaded = library->LoadOES(found->second.DllFilePath, found->second.ActualOESDllFilePath);
      !loaded) {
    return std::unexpected(loaded.error());
  }
  return library;
}

OESBase* LibraryCache::Find(const std::string& provider) {
  auto found = libraries_.find(provider);
  // The pointer is not owned by the caller. It stays valid until DelOESCache removes that
  // provider.
  return found == libraries_.end() ? nullptr : found->second.get();
}

void LibraryCache::AddOESCache(const std::string& provider, std::unique_ptr<OESBase> library) {
  // When the provider is already present, the `library` passed in is destroyed here, which closes
  // it without OES_Unload.
  libraries_.try_emplace(provider, std::move(library));
}

void LibraryCache::DelOESCache(const std::string& provider) {
  auto found = libraries_.find(provider);
  if (found == libraries_.end()) return;
  // OES_Unload runs before the entry, and with it the OESBase, is erased.
  found->second->UnloadOES();
  libraries_.erase(found);
}

}  // namespace qv::oeshost
