/*
 * Builds the provider table from the configuration rows and answers lookups against it. It reports
 * which list, daemon or sub-process, holds a provider, and the daemon unload flag of a provider.
 * It also combines both lists into one provider list and marshals that list as compact JSON.
 */
#include "server/oes/provider_registry.h"

#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "common/text.h"

namespace qv::oes {

namespace {

// The boolean texts that configuration flags accept; any other text counts as false.
bool parseFlag(std::string_view text) {
  return text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
         text == "True";
}

void addRows(const std::vector<std::vector<std::string>>& rows,
             std::map<std::string, ProviderEntry, std::less<>>& table) {
  for (const auto& row : rows) {
    // A row needs at least an id and a name. When the third column is absent, the unload flag is
    // false.
    if (row.size() < 2) continue;
    const bool unload = row.size() >= 3 && parseFlag(row[2]);
    // insert_or_assign makes a later duplicate id overwrite the earlier one. The key is stored
    // exactly as written, with no case folding.
    table.insert_or_assign(row[0], ProviderEntry{row[1], unload});
  }
}

}  // namespace

InvocationTable InvocationTable::LoadOESProviders(const server::Config& config) {
  InvocationTable table;
  addRows(config.oes.daemon.providers, table.by_message_);
  addRows(config.oes.subprocess.providers, table.by_sub_process_);
  return table;
}

common::Result<OESInvokeMethod> InvocationTable::GetOESInvokeMethod(
    std::string_view provider) const {
  const std::string id = common::ToLowerAscii(provider);
  // The daemon list is checked first, so an id present in both lists is invoked by message.
  if (by_message_.contains(id)) return OESInvokeMethod::OESInvokeByMessage;
  if (by_sub_process_.contains(id)) return OESInvokeMethod::OESInvokeBySubProcess;
  return common::Fail("not supported oes provider");
}

bool InvocationTable::LookupUnloadDll(std::string_view provider) const {
  // Unlike GetOESInvokeMethod, this lookup does no lower-casing. A sub-process provider is absent
  // from this map and therefore answers true.
  auto found = by_message_.find(provider);
  return found == by_message_.end() || found->second.IsUnloadDll;
}

std::vector<OESProviderInfo> InvocationTable::ProviderList() const {
  std::vector<OESProviderInfo> list;
  // Each map iterates in key order, so entries are sorted within each group. An id present in both
  // lists appears twice.
  for (const Providers* table : {&by_message_, &by_sub_process_}) {
    for (const auto& [id, info] : *table) list.push_back({id, info.Name});
  }
  return list;
}

std::string MarshalProviderList(const std::vector<OESProviderInfo>& providers) {
  if (providers.empty()) return "null";
  // ordered_json keeps "p" before "pn" in every object of the output.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& provider : providers) {
    array.push_back({{"p", provider.p}, {"pn", provider.pn}});
  }
  return common::MarshalJson(array);
}

}  // namespace qv::oes
