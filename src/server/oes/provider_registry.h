#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "server/config.h"

namespace qv::oes {

// How a provider is reached.
enum class OESInvokeMethod : int {
  OESInvokeByMessage = 0,     // through the long-lived qv-oes daemon
  OESInvokeBySubProcess = 1,  // by a one-shot qv-oes child process per command
};

// One entry of the invocation table.
struct ProviderEntry {
  std::string Name;          // display name, shown by /oesList
  bool IsUnloadDll = false;  // daemon commands: unload the provider's library after each command
};

// One entry of the provider list that /oesList answers; fields spelled as their JSON keys.
struct OESProviderInfo {
  std::string p;   // provider id, case as configured
  std::string pn;  // display name
};

// Which providers there are and how each is reached. Built once at start-up from the
// configuration and immutable afterwards, so any number of tasks read it without a lock.
class InvocationTable {
 public:
  InvocationTable() = default;

  // Builds the table from the rows of [oes.daemon] and [oes.subprocess]: a row is id, display
  // name and an optional unload flag; shorter rows are skipped, a later row with the same id in
  // the same list replaces the earlier one, and ids keep their case.
  static InvocationTable LoadOESProviders(const server::Config& config);

  // The method of the provider whose configured id equals `provider` lower-cased. Ids configured
  // with capital letters are therefore listed but never reachable. Fails with
  // "not supported oes provider".
  common::Result<OESInvokeMethod> GetOESInvokeMethod(std::string_view provider) const;

  // The unload flag of `provider`, looked up exactly as given in the daemon list; true when the
  // daemon list does not have it.
  bool LookupUnloadDll(std::string_view provider) const;

  // Every entry of both lists, the daemon list first.
  std::vector<OESProviderInfo> ProviderList() const;

 private:
  using Providers = std::map<std::string, ProviderEntry, std::less<>>;
  Providers by_message_;
  Providers by_sub_process_;
};

// The provider list as compact JSON: an array of {"p":...,"pn":...}, or null when it is empty.
std::string MarshalProviderList(const std::vector<OESProviderInfo>& providers);

}  // namespace qv::oes
