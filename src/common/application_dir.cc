/*
 * Keeps argv[0] in a function-local static and turns its directory part into an absolute,
 * lexically normalized path.
 */
#include "common/application_dir.h"

#include <filesystem>

namespace qv::common {

namespace {
std::string& invocationPath() {
  static std::string path;
  return path;
}
}  // namespace

void SetInvocationPath(std::string_view argv0) { invocationPath() = argv0; }

Result<std::string> ApplicationDirectory() { return DirectoryOfInvocation(invocationPath()); }

Result<std::string> DirectoryOfInvocation(std::string_view invocation_path) {
  // This fails when SetInvocationPath was never called or was given an empty string.
  if (invocation_path.empty()) return Fail("the program's invocation path is unknown");
  std::filesystem::path directory = std::filesystem::path(invocation_path).parent_path();
  // "qv" has no parent part, so the working directory is used.
  if (directory.empty()) directory = ".";
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(directory, error);
  if (error) return Fail(error.message());
  std::string cleaned = absolute.lexically_normal().string();
  // "/work/." normalizes to "/work/", which is trimmed to "/work". The root "/" is kept.
  if (cleaned.size() > 1 && cleaned.ends_with('/')) cleaned.pop_back();
  return cleaned;
}

}  // namespace qv::common
