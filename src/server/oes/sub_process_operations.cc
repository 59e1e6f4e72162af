/*
 * Runs each seal command in a one-shot qv-oes child process. The encoded parameters travel on the
 * command line, and the child writes its answer to a temporary result file that is read back once
 * the child has been waited for. Running pids sit in children_ under children_mutex_ so
 * StopChildren can kill them. The stopping_ flag makes any child spawned after a stop be killed as
 * soon as it is registered.
 */
#include "server/oes/sub_process_operations.h"

#include <spdlog/spdlog.h>

#include <csignal>

#include "common/application_dir.h"
#include "common/files.h"
#include "common/process.h"
#include "common/remove_on_exit.h"
#include "server/oes/temp_files.h"

namespace qv::oes {

common::Result<std::string> SubProcessOperations::startOESSubProcess(
    const std::string& word, const std::string& parameters, const std::string& result_path) const {
  // The guard is constructed first, so the result file is removed on every return, including spawn
  // and wait failures.
  common::RemoveOnExit result(result_path);
  auto directory = common::ApplicationDirectory();
  if (!directory) {
    spdlog::error("get application directory error({})", directory.error().text);
    return std::unexpected(directory.error());
  }
  // The child gets the oes.toml beside the executable as its configuration. The command word and
  // the JSON parameters go in as separate arguments.
  auto pid = common::SpawnProcess(
      *directory + "/qv-oes",
      {"-m", "0", "-c", *directory + "/oes.toml", "-cmd", word, "-p", parameters});
  if (!pid) {
    spdlog::error("cannot start cmd error({})", pid.error().text);
    return std::unexpected(pid.error());
  }
  {
    // The pid is registered under the same lock StopChildren takes. A child spawned after the stop
    // flag was set is therefore killed at once instead of running on.
    common::MutexLock lock(children_mutex_);
    if (stopping_) ::kill(*pid, SIGKILL);
    children_.insert(*pid);
  }
  // The wait is bounded by child_limit_, which is 300 s unless the constructor was given another
  // value. The pid stays in the set during the wait, so StopChildren can reach it.
  auto waited = common::WaitProcess(*pid, child_limit_);
  {
    common::MutexLock lock(children_mutex_);
    // The pid is removed whether or not the wait succeeded, so a later StopChildren does not
    // signal a pid that has already been waited for.
    children_.erase(*pid);
  }
  if (!waited) {
    spdlog::error("command wait error({})", waited.error().text);
    return std::unexpected(waited.error());
  }
  // A read failure is logged here and still returned to the caller as the result.
  auto content = common::ReadAll(result_path);
  if (!content) spdlog::error("read result file data error({})", content.error().text);
  return content;
}

void SubProcessOperations::StopChildren() {
  common::MutexLock lock(children_mutex_);
  stopping_ = true;
  for (const pid_t child : children_) ::kill(child, SIGKILL);
}

template <typename Parameter>
common::Result<std::string> SubProcessOperations::run(const char* word, Parameter parameter,
                                                      const std::string& provider,
                                                      const char* path_failure) {
  // path_failure is the format string logged when no result path can be made. Every caller in this
  // file passes the same text.
  auto result_path = makeTempFilePath("result");
  if (!result_path) {
    spdlog::error(fmt::runtime(path_failure), result_path.error().text);
    return result_path;
  }
  // Provider, result path and unload flag are filled in here, so each public operation only sets
  // its command-specific fields.
  parameter.provider = provider;
  parameter.result_file = *result_path;
  parameter.is_unload_dll = true;  // a child unloads its library, being about to end anyway
  auto content = startOESSubProcess(word, protocol::Encode(parameter), *result_path);
  if (!content) spdlog::error("start oes sub process error({})", content.error().text);
  return content;
}

common::Result<std::string> SubProcessOperations::SealList(const std::string& provider) {
  return run(protocol::kGetSealList, protocol::GetSealListParameter{}, provider,
             "make result file path error({})");
}

common::Result<std::string> SubProcessOperations::Seal(const std::string& provider,
                                                       const std::string& seal_id) {
  protocol::GetSealParameter parameter;
  parameter.seal_id = seal_id;
  return run(protocol::kGetSeal, parameter, provider, "make result file path error({})");
}

common::Result<protocol::OESBaseInfo> SubProcessOperations::BaseInfo(const std::string& provider,
                                                                     const std::string& seal_id) {
  protocol::GetBaseInfoParameter parameter;
  parameter.seal_id = seal_id;
  auto content =
      run(protocol::kGetBaseInfo, parameter, provider, "make result file path error({})");
  if (!content) return std::unexpected(content.error());
  // The child's output is decoded into OESBaseInfo. A decode failure is logged inside
  // DecodeBaseInfo.
  return DecodeBaseInfo(*content);
}

common::Result<std::string> SubProcessOperations::Digest(std::string_view data,
                                                         std::string_view location,
                                                         const std::string& provider) {
  // The file carries the data to the child and the digest back: one path for both.
  auto path = StageDigestData(data, location, "result");
  // StageDigestData has already logged the failure and unlinked any partly written file.
  if (!path) return path;
  // This guard removes the staged file on return, even when the child never starts.
  common::RemoveOnExit file(*path);
  protocol::DigestParameter parameter;
  parameter.provider = provider;
  parameter.result_file = *path;
  // The parameter is built here instead of through run, because the result file must be the staged
  // data file rather than a fresh path.
  parameter.is_unload_dll = true;
  parameter.digest_file = *path;
  auto content = startOESSubProcess(protocol::kDigest, protocol::Encode(parameter), *path);
  if (!content) spdlog::error("start oes sub process error({})", content.error().text);
  return content;
}

common::Result<std::string> SubProcessOperations::Sign(protocol::SignParameter parameter) {
  // The provider is copied out before the parameter is moved into run, which takes it by value.
  const std::string provider = parameter.provider;
  return run(protocol::kSign, std::move(parameter), provider, "make result file path error({})");
}

}  // namespace qv::oes
