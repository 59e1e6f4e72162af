/*
 * Runs each daemon operation as a file exchange. A parameter is given a fresh result path, encoded
 * into a command and written to a parameter file beside it. The path of that parameter file is
 * sent over IPC, and the content of the result file is awaited. run holds this shared sequence;
 * SealList, Seal, BaseInfo, Digest and Sign only fill their parameter and choose their log texts.
 * The temporary files it makes are removed when the operation returns, whether it succeeds or
 * fails.
 */
#include "server/oes/message_operations.h"

#include <spdlog/spdlog.h>

#include "common/files.h"
#include "common/remove_on_exit.h"
#include "common/text.h"
#include "server/oes/temp_files.h"

namespace qv::oes {

// The log texts of one operation's steps; `wait` may be null (not logged).
struct MessageOperations::Texts {
  const char* result_path;
  const char* write_parameter;
  const char* send;
  const char* wait;
};

template <typename Parameter>
common::Result<std::string> MessageOperations::run(const char* word, Parameter parameter,
                                                   const Texts& texts) {
  // The provider's unload flag travels inside the encoded parameter, so it must be set before
  // encoding.
  parameter.is_unload_dll = table_.LookupUnloadDll(parameter.provider);
  auto result_path = makeTempFilePath("result");
  if (!result_path) {
    // The texts are plain pointers, so they go in as runtime format strings, each with one {} for
    // the error text.
    spdlog::error(fmt::runtime(texts.result_path), result_path.error().text);
    return result_path;
  }
  parameter.result_file = *result_path;
  // There are two layers: the parameter is encoded on its own, then carried as the payload of a
  // command named by word.
  const std::string command =
      protocol::Encode(protocol::Command{word, protocol::Encode(parameter)});
  // The parameter file has the result file's name with another suffix.
  const std::string parameter_path = replaceFileSuffix(*result_path, "parameter");
  // Compared as string views, because comparing the two pointers would test addresses rather than
  // text.
  if (std::string_view(word) == protocol::kGetSealList) {
    spdlog::info("GetSealListByMessage oesProvider({}) resultFilePath({}) paramFilePath({})",
                 parameter.provider, *result_path, parameter_path);
  } else if (std::string_view(word) == protocol::kSign) {
    spdlog::info("commandData: {}", common::CutForLog(command));
  }
  if (auto written = common::WriteFile(parameter_path, command, kTempFileMode); !written) {
    spdlog::error(fmt::runtime(texts.write_parameter), written.error().text);
    return std::unexpected(written.error());
  }
  // From here the parameter file is removed on every return. It stays on disk while waitResult
  // runs, so the daemon can read it.
  common::RemoveOnExit parameter_file(parameter_path);
  // The message sent is the path of the parameter file, not the command itself.
  if (auto sent = daemon_.SendMessage(parameter_path); !sent) {
    spdlog::error(fmt::runtime(texts.send), sent.error().text);
    return std::unexpected(sent.error());
  }
  // The connection is taken after the send, so a re-dial inside SendMessage is not seen as a
  // daemon that went away. A later change of connection makes waitResult send the parameter path
  // again.
  auto content = daemon_.waitResult(*result_path, parameter_path, daemon_.CurrentConnection());
  // SealList and Seal pass a null wait text, so their wait failures reach the caller without a log
  // line.
  if (!content && texts.wait != nullptr)
    spdlog::error(fmt::runtime(texts.wait), content.error().text);
  return content;
}

common::Result<std::string> MessageOperations::SealList(const std::string& provider) {
  static constexpr Texts kTexts{"make result file path error({})",
                                "write get seal list parameter data file error({})",
                                "send get seal list message error({})", nullptr};
  protocol::GetSealListParameter parameter;
  parameter.provider = provider;
  return run(protocol::kGetSealList, parameter, kTexts);
}

common::Result<std::string> MessageOperations::Seal(const std::string& provider,
                                                    const std::string& seal_id) {
  static constexpr Texts kTexts{"make result file path error({})",
                                "write get seal parameter data file error({})",
                                "send get seal message error({})", nullptr};
  protocol::GetSealParameter parameter;
  parameter.provider = provider;
  parameter.seal_id = seal_id;
  return run(protocol::kGetSeal, parameter, kTexts);
}

common::Result<protocol::OESBaseInfo> MessageOperations::BaseInfo(const std::string& provider,
                                                                  const std::string& seal_id) {
  static constexpr Texts kTexts{
      "make result file path error({})", "write get oes base info parameter data file error({})",
      "send get oes base info message error({})", "get oes base info error({})"};
  protocol::GetBaseInfoParameter parameter;
  parameter.provider = provider;
  parameter.seal_id = seal_id;
  auto content = run(protocol::kGetBaseInfo, parameter, kTexts);
  if (!content) return std::unexpected(content.error());
  // Only content that arrived is decoded; a failed wait passes its error through.
  return DecodeBaseInfo(*content);
}

common::Result<std::string> MessageOperations::Digest(std::string_view data,
                                                      std::string_view location,
                                                      const std::string& provider) {
  static constexpr Texts kTexts{"make digest result file path error({})",
                                "write digest parameter data file error({})",
                                "send digest data message error({})", "oes digest data error({})"};
  // The data goes into a file of its own, whose path travels in the parameter. That file is
  // removed when Digest returns, after the wait.
  auto data_path = StageDigestData(data, location, "parameter");
  if (!data_path) return data_path;
  common::RemoveOnExit data_file(*data_path);
  protocol::DigestParameter parameter;
  parameter.provider = provider;
  parameter.digest_file = *data_path;
  return run(protocol::kDigest, parameter, kTexts);
}

common::Result<std::string> MessageOperations::Sign(protocol::SignParameter parameter) {
  static constexpr Texts kTexts{"make result file path error({})",
                                "write sign parameter data file error({})",
                                "send sign message error({})", "get signed value data error({})"};
  return run(protocol::kSign, std::move(parameter), kTexts);
}

}  // namespace qv::oes
