#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "oeshost/provider_registry.h"

namespace qv::oeshost {

// Runs the commands of the protocol on the providers' libraries, one at a time. Each command that
// produces a result writes its result file last, after the unload it may ask for; the file holds
// the result on success and nothing on failure. Confined to the host's command task.
class CommandProcessor {
 public:
  explicit CommandProcessor(const ProviderRegistry& registry) : registry_(registry) {}

  // One command word and its parameter record (JSON). A fault inside the command is caught by the
  // command guard, logged as "process command exception(%v)", and counts as success.
  common::Status ProcessCmd(std::string_view command, std::string_view parameters);

  // One daemon message: `path` names a parameter file holding a Command. The file is deleted
  // afterwards only for the word "unloadoes" written exactly so.
  common::Status ProcessMessage(const std::string& path);

 private:
  struct StepTexts;
  template <typename Parameter, typename Body>
  common::Status runStep(std::string_view parameters, const StepTexts& texts, Body&& body);
  common::Result<OESBase*> getOESHandle(const std::string& provider);

  common::Status processGetSealListCommand(std::string_view parameters);
  common::Status processGetSealCommand(std::string_view parameters);
  common::Status processGetBaseInfoCommand(std::string_view parameters);
  common::Status processDigestCommand(std::string_view parameters);
  common::Status processSignCommand(std::string_view parameters);
  common::Status processUnloadDllCommand(std::string_view parameters);

  const ProviderRegistry& registry_;
  LibraryCache cache_;
};

}  // namespace qv::oeshost
