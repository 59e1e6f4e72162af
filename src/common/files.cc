/*
 * File-system helpers that turn POSIX results into Error values. Copying and writing go through
 * WriteAll. WriteFileAtomically writes a temporary file beside the target and renames it into
 * place. Home tries the password database, then $HOME, then a shell expansion.
 */
#include "common/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/fd_io.h"
#include "common/process.h"
#include "common/random_id.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace qv::common {

namespace {

// Writes all of `bytes` to `fd`, retrying short writes and interruptions; returns errno or 0.

}  // namespace

bool IsDirExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// True for any path that stat can reach, directories included.
bool IsFileExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

Status CreateDirIfNotExists(const std::string& path, mode_t mode) {
  if (IsDirExists(path)) return {};
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // A call that reports success but leaves no directory at the path is turned into a
  // not_a_directory failure.
  if (!error && !IsDirExists(path)) error = std::make_error_code(std::errc::not_a_directory);
  if (error) return Fail("创建目录" + path + "失败, 原因: " + error.message());
  ::chmod(path.c_str(), mode);  // best effort, as the mask is the only thing it undoes
  return {};
}

Result<uint64_t> CopyFile(const std::string& source, const std::string& destination, mode_t mode) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return std::unexpected(SystemError("open", source, errno));
  // mode applies only when the file is created, less the umask; an existing file keeps its mode
  // and is truncated.
  UniqueFd out(::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!out.Valid()) return std::unexpected(SystemError("open", destination, errno));
  uint64_t copied = 0;
  // Copies in 1 MiB chunks and answers the number of bytes copied.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("read", source, errno));
    }
    if (got == 0) break;
    if (const int code = WriteAll(out.Get(), {buffer.data(), static_cast<size_t>(got)});
        code != 0) {
      return std::unexpected(SystemError("write", destination, code));
    }
    copied += static_cast<uint64_t>(got);
  }
  return copied;
}

Result<std::string> ReadAll(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return std::unexpected(SystemError("open", path, errno));
  struct stat status {};
  const size_t expected = ::fstat(fd.Get(), &status) == 0 && status.st_size > 0
                              ? static_cast<size_t>(status.st_size)
                              : 0;
  // Read straight into the result, in as few calls as the kernel allows.
  std::string content(expected + 1, '\0');
  size_t used = 0;
  for (;;) {
    // The buffer starts one byte past the file size, so a whole file ends with a zero-byte read
    // rather than a resize: 100 bytes fill 100 of 101 slots, and the next read returns 0. Files
    // that report size 0, or that grow, start the doubling plus 4096.
    if (used == content.size()) content.resize(content.size() * 2 + 4096);
    const ssize_t got = ::read(fd.Get(), content.data() + used, content.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("read", path, errno));
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  content.resize(used);
  return content;
}

namespace {

// Writes `bytes` as the whole file at `path`; answers 0 or the errno of the failure.
int writeWhole(const std::string& path, std::string_view bytes, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  int code = fd.Valid() ? WriteAll(fd.Get(), bytes) : errno;
  // The descriptor is closed here, so a failure that only shows at close is still reported.
  if (code == 0 && ::close(fd.Release()) != 0) code = errno;
  return code;
}

Error writeFailure(const std::string& path, int code) {
  return Error{"写文件" + path + "失败, 原因: " + ErrnoText(code)};
}

}  // namespace

Status WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  if (const int code = writeWhole(path, bytes, mode); code != 0) {
    return std::unexpected(writeFailure(path, code));
  }
  return {};
}

Status WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  if (path.empty()) return std::unexpected(writeFailure(path, ENOENT));
  auto suffix = RandomHexId();
  if (!suffix) return Fail("写文件" + path + "失败, 原因: " + suffix.error().text);
  // The temporary sits beside the target, so rename replaces the file within one directory, and
  // readers see either the old file or the new one whole.
  const std::string temporary = path + ".part-" + suffix->substr(0, 12);
  int code = writeWhole(temporary, bytes, mode);
  if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(writeFailure(path, code));
  }
  return {};
}

bool IsZip(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  unsigned char head[4];
  // Only the first four bytes are read; a shorter file or a failed read answers false.
  if (::read(fd.Get(), head, sizeof head) != 4) return false;
  return head[0] == 0x50 && head[1] == 0x4b && head[2] == 0x03 && head[3] == 0x04;
}

Result<std::string> Home() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r writes the entry's strings into buffer; a missing entry or an empty directory falls
  // through to $HOME.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // As a last resort, the shell expands the user's home; its error passes up unchanged, and an
  // empty output fails.
  auto output = RunInLinux("eval echo ~$USER");
  if (!output) return output;
  if (output->empty()) return Fail("blank output when reading home directory");
  return output;
}

}  // namespace qv::common
