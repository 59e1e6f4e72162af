/*
 * ProcessMessage reads a parameter file, decodes a Command from it and hands its word and
 * parameters to ProcessCmd. ProcessCmd lowercases the word and dispatches to one process method.
 * Each command that produces a result goes through runStep, which decodes its typed parameter
 * record and places a StepEnd on the stack. runStep then gets the provider's library handle from
 * cache_, loading it through registry_ on a miss, and runs the command's body lambda. When runStep
 * returns, StepEnd's destructor performs any requested unload and then writes the result file, so
 * the file is written once the step has passed its decode, whether it succeeded or not. Seal
 * lookups are shared between the seal list and base info commands through sealData and
 * sealWithImage.
 */
#include "oeshost/command_processor.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include "common/base64.h"
#include "common/files.h"
#include "common/text.h"
#include "protocol/records.h"

namespace qv::oeshost {

namespace {

// Logs `format` with `error` and passes the error on.
std::unexpected<common::Error> logged(std::string_view format, const common::Error& error) {
  // fmt::runtime because the format is chosen at run time; each format must hold exactly one {}
  // for the error text.
  spdlog::error(fmt::runtime(format), error.text);
  return std::unexpected(error);
}

// The end of a step, however it ends (a return or a fault passing through): first the unload when
// it was asked for, then the result write.
class StepEnd {
 public:
  // Holds references only: base_ must outlive the StepEnd. In runStep the parameter is declared
  // before it, so it is destroyed after it.
  StepEnd(LibraryCache& cache, const protocol::ParameterBase& base, std::string_view write_failure)
      : cache_(cache), base_(base), write_failure_(write_failure) {}
  StepEnd(const StepEnd&) = delete;
  StepEnd& operator=(const StepEnd&) = delete;
  // Unloads first and writes second. A step that fails before SetResult leaves result_ empty, so
  // an empty file is written.
  ~StepEnd() {
    if (unload_) cache_.DelOESCache(base_.provider);
    // Written whole or not at all: the server takes the first non-empty content it sees.
    if (auto written = common::WriteFileAtomically(base_.result_file, result_); !written) {
      spdlog::error(fmt::runtime(write_failure_), written.error().text);
    }
  }
  // Set only once the library handle was obtained, so a failed load triggers no unload.
  void UnloadAtEnd() { unload_ = true; }
  void SetResult(std::string result) { result_ = std::move(result); }

 private:
  LibraryCache& cache_;
  const protocol::ParameterBase& base_;
  const std::string_view write_failure_;
  bool unload_ = false;
  std::string result_;
};

// Example: image type "png" gives "data:image/png;base64," followed by the encoded picture bytes.
std::string dataUri(const SealImage& image) {
  return "data:image/" + image.SealImageType + ";base64," +
         common::Base64Encode(image.PuchSealImage);
}

// Failures of the seal steps are logged where the command reports them, and passed over quietly
// where it leaves the seal out (the seal list).
enum class OnFailure { kLog, kQuiet };

// The result passes through unchanged either way; on_failure only decides whether it is logged.
common::Result<std::string> sealData(OESBase& oes, const std::string& id, OnFailure on_failure) {
  auto seal = oes.GetSeal(id);
  if (!seal && on_failure == OnFailure::kLog)
    spdlog::error("oes get seal sealId({}) error({})", id, seal.error().text);
  return seal;
}

// A seal's data and its picture.
struct SealWithImage {
  std::string seal;
  SealImage image;
};

common::Result<SealWithImage> sealWithImage(OESBase& oes, const std::string& id,
                                            OnFailure on_failure) {
  // The image lookup needs the seal data, not the id, so the seal is fetched first.
  auto seal = sealData(oes, id, on_failure);
  if (!seal) return std::unexpected(seal.error());
  auto image = oes.GetSealImage(*seal, 0);
  if (!image) {
    if (on_failure == OnFailure::kLog)
      spdlog::error("oes get seal image error({})", image.error().text);
    return std::unexpected(image.error());
  }
  return SealWithImage{std::move(*seal), std::move(*image)};
}

}  // namespace

// Per-command log formats, each with one {} for the error text: a failed parameter decode, and a
// failed result write inside StepEnd.
struct CommandProcessor::StepTexts {
  std::string_view decode_failure;
  std::string_view write_failure;
};

common::Result<OESBase*> CommandProcessor::getOESHandle(const std::string& provider) {
  // A cache hit skips the registry, so each provider's library is created once until it is
  // unloaded.
  if (OESBase* cached = cache_.Find(provider)) return cached;
  auto library = registry_.NewOES(provider);
  if (!library) return logged("new oes error({})", library.error());
  // The raw pointer is taken before ownership moves into cache_. It stays valid while the cache
  // holds the library, and the unload happens only in StepEnd's destructor, after the body has
  // used it.
  OESBase* handle = library->get();
  cache_.AddOESCache(provider, std::move(*library));
  return handle;
}

template <typename Parameter, typename Body>
common::Status CommandProcessor::runStep(std::string_view parameters, const StepTexts& texts,
                                         Body&& body) {
  auto decoded = protocol::Decode<Parameter>(parameters);
  // Fails before StepEnd exists, so an undecodable record writes no result file.
  if (!decoded) return logged(texts.decode_failure, decoded.error());
  const Parameter& parameter = *decoded;
  StepEnd end(cache_, parameter, texts.write_failure);
  // Returns after StepEnd was built, so its destructor still runs.
  if (parameter.result_file.empty()) return common::Fail("result file path is empty");
  auto oes = getOESHandle(parameter.provider);
  if (!oes) return logged("get oes handle error({})", oes.error());
  if (parameter.is_unload_dll) end.UnloadAtEnd();
  // The body's failure is already logged by the body, so it is passed on without logging.
  common::Result<std::string> result = body(parameter, **oes);
  if (!result) return std::unexpected(result.error());
  end.SetResult(std::move(*result));
  return {};
}

common::Status CommandProcessor::ProcessCmd(std::string_view command, std::string_view parameters) {
  // Either one empty fails before any dispatch.
  if (command.empty() || parameters.empty()) return common::Fail("command or parameters is empty");
  try {
    // Matching is done on the lowercased word, so the case of the incoming command does not matter
    // here.
    const std::string word = common::ToLowerAscii(command);
    if (word == protocol::kGetSealList) return processGetSealListCommand(parameters);
    if (word == protocol::kGetSeal) return processGetSealCommand(parameters);
    if (word == protocol::kGetBaseInfo) return processGetBaseInfoCommand(parameters);
    if (word == protocol::kDigest) return processDigestCommand(parameters);
    if (word == protocol::kSign) return processSignCommand(parameters);
    if (word == protocol::kUnloadOes) return processUnloadDllCommand(parameters);
    return common::Fail("unknown command");
  } catch (const std::exception& fault) {
    spdlog::error("process command exception({})", fault.what());
    return {};  // passed over as the protocol asks: the caller finds the result file empty
  }
}

common::Status CommandProcessor::ProcessMessage(const std::string& path) {
  auto content = common::ReadAll(path);
  if (!content) return logged("read message data file error({})", content.error());
  auto command = protocol::Decode<protocol::Command>(*content);
  if (!command) return logged("unmarshal command object error({})", command.error());
  // Compared before lowercasing, so "UNLOADOES" still unloads through ProcessCmd but keeps its
  // file.
  const bool unload = command->command == protocol::kUnloadOes;
  common::Status processed = ProcessCmd(command->command, command->cmd_parameters);
  // Deleted whatever the result of the unload.
  if (unload) ::unlink(path.c_str());
  return processed;
}

common::Status CommandProcessor::processGetSealListCommand(std::string_view parameters) {
  static constexpr StepTexts kTexts{"unmarshal get seal list parameter object error({})",
                                    "write get seal list result file error({})"};
  return runStep<protocol::GetSealListParameter>(
      parameters, kTexts, [](const auto&, OESBase& oes) -> common::Result<std::string> {
        // Only a failure to list the ids fails the whole command.
        auto ids = oes.GetSealList();
        if (!ids) return logged("oes get seal list error({})", ids.error());
        std::vector<protocol::SealListEntry> seals;
        for (const std::string& id : *ids) {
          // A seal that cannot be read is left out of the list.
          auto seal = sealWithImage(oes, id, OnFailure::kQuiet);
          if (!seal) continue;
          auto info = oes.GetSealInfo(seal->seal);
          // A seal whose info cannot be read is skipped, like one whose data or image cannot be
          // read.
          if (!info) continue;
          seals.push_back({id, info->PuchSealName, seal->image.PiSealWidth,
                           seal->image.PiSealHeight, dataUri(seal->image)});
        }
        // Seals that fail are left out, so an empty list is still a success.
        return protocol::EncodeSealList(seals);
      });
}

common::Status CommandProcessor::processGetSealCommand(std::string_view parameters) {
  static constexpr StepTexts kTexts{"unmarshal get seal parameter object error({})",
                                    "write get seal result file error({})"};
  return runStep<protocol::GetSealParameter>(
      parameters, kTexts, [](const auto& parameter, OESBase& oes) -> common::Result<std::string> {
        // The result file holds the seal data exactly as the library returned it.
        return sealData(oes, parameter.seal_id, OnFailure::kLog);
      });
}

common::Status CommandProcessor::processGetBaseInfoCommand(std::string_view parameters) {
  static constexpr StepTexts kTexts{"unmarshal get base info parameter object error({})",
                                    "write get base info result file error({})"};
  return runStep<protocol::GetBaseInfoParameter>(
      parameters, kTexts, [](const auto& parameter, OESBase& oes) -> common::Result<std::string> {
        protocol::OESBaseInfo info;
        auto provider = oes.GetProviderInfo();
        if (!provider) return logged("oes get provider info error({})", provider.error());
        info.provider = {provider->PuchName, provider->PuchCompany, provider->PuchVersion,
                         provider->PuchExtend};
        // Unlike the seal list, any failed lookup here fails the whole command.
        auto seal = sealWithImage(oes, parameter.seal_id, OnFailure::kLog);
        if (!seal) return std::unexpected(seal.error());
        info.seal_width = seal->image.PiSealWidth;
        info.seal_height = seal->image.PiSealHeight;
        auto datetime = oes.GetSignDateTime();
        if (!datetime) return logged("oes get sign datetime error({})", datetime.error());
        info.signature_datetime = *datetime;
        auto sign_method = oes.GetSignMethod();
        if (!sign_method) return logged("oes get sign method error({})", sign_method.error());
        info.signature_method = *sign_method;
        auto digest_method = oes.GetDigestMethod();
        if (!digest_method) return logged("oes digest method error({})", digest_method.error());
        info.digest_method = *digest_method;
        return protocol::Encode(info);
      });
}

common::Status CommandProcessor::processDigestCommand(std::string_view parameters) {
  static constexpr StepTexts kTexts{"unmarshal digest parameter object error({})",
                                    "write digest result file error({})"};
  return runStep<protocol::DigestParameter>(
      parameters, kTexts, [](const auto& parameter, OESBase& oes) -> common::Result<std::string> {
        std::string data;
        // Inline data wins; the file is read only when digest_data is empty. With neither set,
        // data stays empty and the command fails as "digest data is nil".
        if (!parameter.digest_data.empty()) {
          auto decoded = common::Base64Decode(parameter.digest_data);
          if (!decoded) return logged("base64 decode digest data error({})", decoded.error());
          data = std::move(*decoded);
        } else if (!parameter.digest_file.empty()) {
          auto read = common::ReadAll(parameter.digest_file);
          if (!read) return logged("read digest data file error({})", read.error());
          data = std::move(*read);
        }
        // Also catches inline data or a file that decodes or reads to zero bytes.
        if (data.empty()) return logged("{}", common::Error{"digest data is nil"});
        auto method = oes.GetDigestMethod();
        if (!method) return logged("oes get digest method error({})", method.error());
        auto digest = oes.Digest(data, *method);
        if (!digest) return logged("oes digest data error({})", digest.error());
        return digest;
      });
}

common::Status CommandProcessor::processSignCommand(std::string_view parameters) {
  static constexpr StepTexts kTexts{"unmarshal sign parameter object error({})",
                                    "write sign result file error({})"};
  return runStep<protocol::SignParameter>(
      parameters, kTexts, [](const auto& parameter, OESBase& oes) -> common::Result<std::string> {
        // The method and date-time are fetched before the digest value is checked, so a library
        // failure is reported ahead of a missing digest.
        auto method = oes.GetSignMethod();
        if (!method) return logged("oes get sign method error({})", method.error());
        auto datetime = oes.GetSignDateTime();
        if (!datetime) return logged("oes get sign datetime error({})", datetime.error());
        if (parameter.puch_digest_value.empty())
          return logged("{}", common::Error{"digest value is nil"});
        auto digest = common::Base64Decode(parameter.puch_digest_value);
        if (!digest) return logged("base64 decode digest value error({})", digest.error());
        // The date-time signed is the library's own, not the one the record carries.
        auto signature = oes.Sign(parameter.puch_seal_id, parameter.puch_doc_property, *method,
                                  *datetime, *digest);
        if (!signature) return logged("oes sign error({})", signature.error());
        return signature;
      });
}

common::Status CommandProcessor::processUnloadDllCommand(std::string_view parameters) {
  // Bypasses runStep: it loads no library and writes no result file, and dropping a provider that
  // is not cached is left to DelOESCache.
  auto decoded = protocol::Decode<protocol::UnloadOESParameter>(parameters);
  if (!decoded) return logged("unmarshal unload oes parameter object error({})", decoded.error());
  cache_.DelOESCache(decoded->provider);
  return {};
}

}  // namespace qv::oeshost
