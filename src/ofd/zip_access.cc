#include "ofd/zip_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "common/text.h"
#include "common/unique_fd.h"

namespace qv::ofd {

namespace {

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

zip_flags_t nameEncoding(std::string_view name) {
  return common::IsValidUtf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW;
}

// Gives the added entry `index` its compression method (none for a directory) and its time.
common::Status settle(zip_t* target, zip_int64_t index, time_t now,
                      std::optional<zip_int32_t> method) {
  if (index < 0) return common::Fail(ZipArchiveError(target));
  const auto entry = static_cast<zip_uint64_t>(index);
  if ((method && zip_set_file_compression(target, entry, *method, 0) != 0) ||
      zip_file_set_mtime(target, entry, now, 0) != 0) {
    return common::Fail(ZipArchiveError(target));
  }
  return {};
}

common::Status addContent(zip_t* target, const std::string& name, zip_source_t* source, time_t now,
                          zip_int32_t method = ZIP_CM_DEFLATE) {
  if (source == nullptr) return common::Fail(ZipArchiveError(target));
  const zip_int64_t index = zip_file_add(target, name.c_str(), source, nameEncoding(name));
  if (index < 0) zip_source_free(source);
  return settle(target, index, now, method);
}

common::Status copyEntry(zip_t* target, zip_t* source, zip_uint64_t index, const std::string& name,
                         time_t now) {
  if (name.ends_with('/')) {
    return settle(target, zip_dir_add(target, name.c_str(), nameEncoding(name)), now, std::nullopt);
  }
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(source, index, 0, &stat) != 0) return common::Fail(ZipArchiveError(source));
  // Deflate and stored data are carried over as they are: same content, same method, nothing
  // compressed again (pictures are often stored, and every ZIP reader treats both alike).
  // Entries of any other method are deflated.
  const bool keeps_method =
      (stat.valid & ZIP_STAT_COMP_METHOD) &&
      (stat.comp_method == ZIP_CM_DEFLATE || stat.comp_method == ZIP_CM_STORE) &&
      !((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE);
  zip_source_t* data =
      zip_source_zip(target, source, index, keeps_method ? ZIP_FL_COMPRESSED : 0, 0, -1);
  return addContent(target, name, data, now,
                    keeps_method ? static_cast<zip_int32_t>(stat.comp_method) : ZIP_CM_DEFLATE);
}

}  // namespace

namespace {

// libzip's "Write error: No space left on device" as our texts read: "write error: no space left
// on device" (each part begins in lower case).
std::string asOurText(std::string text) {
  auto lower = [](char& c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  };
  if (!text.empty()) lower(text[0]);
  for (size_t at = text.find(": "); at != std::string::npos && at + 2 < text.size();
       at = text.find(": ", at + 2)) {
    lower(text[at + 2]);
  }
  return text;
}

}  // namespace

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return asOurText(std::move(text));
}

std::string ZipArchiveError(zip_t* archive) { return asOurText(zip_strerror(archive)); }

namespace {

std::string rawEntryName(zip_t* archive, zip_uint64_t index) {
  const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  return name == nullptr ? std::string() : std::string(name);
}

bool nameMarkedUtf8(zip_t* archive, zip_uint64_t index) {
  const std::string raw = rawEntryName(archive, index);
  if (isAscii(raw)) return true;
  // The strict reading is the raw bytes only when the UTF-8 flag is set (else it is CP437
  // converted to UTF-8, which differs for every non-ASCII name).
  const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
  return strict != nullptr && raw == strict;
}

// Opens read-only the archive in the source that `make_source` makes (given where to put its
// error); fails with libzip's reason, having freed the source.
template <typename MakeSource>
common::Result<ZipHandle> openReadOnly(MakeSource make_source) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = make_source(&error);
  zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    if (source != nullptr) zip_source_free(source);
    std::string text = "zip: " + std::string(zip_error_strerror(&error));
    zip_error_fini(&error);
    return common::Fail(std::move(text));
  }
  zip_error_fini(&error);
  return ZipHandle(archive);
}

// A source function's answer to ZIP_SOURCE_STAT: its size, and nothing else known.
zip_int64_t answerStat(void* data, zip_uint64_t length, uint64_t size, zip_error_t* error) {
  auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, error);
  if (stat == nullptr) return -1;
  zip_stat_init(stat);
  stat->size = size;
  stat->valid |= ZIP_STAT_SIZE;
  return sizeof(zip_stat_t);
}

ReadArchive indexed(ZipHandle handle, std::shared_ptr<const std::string> bytes) {
  ReadArchive archive{std::move(handle), std::move(bytes), {}};
  const zip_int64_t count = zip_get_num_entries(archive.handle.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    archive.index_by_name.try_emplace(rawEntryName(archive.handle.get(), index), index);
  }
  return archive;
}

}  // namespace

common::Result<ReadArchive> OpenZipFile(const std::string& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return common::Fail("zip: " + ZipErrorText(code));
  return indexed(ZipHandle(archive), nullptr);
}

namespace {

// A libzip source that reads a file through one window of 4 MiB. libzip asks for 8 KiB at a time
// and, in a pass over the entries in order, mostly just past the last read: that is served from
// the window, and the file gets one large read per window instead of a read (and a seek) per
// piece. The descriptor is read where it stands, so a rename over the path changes nothing; a file
// cut short under it ends early, which libzip reports.
class WindowedFileSource {
 public:
  WindowedFileSource(common::UniqueFd file, uint64_t size) : file_(std::move(file)), size_(size) {
    zip_error_init(&error_);
  }
  ~WindowedFileSource() { zip_error_fini(&error_); }
  WindowedFileSource(const WindowedFileSource&) = delete;
  WindowedFileSource& operator=(const WindowedFileSource&) = delete;

  // libzip calls ZIP_SOURCE_FREE once, when the source is freed: the state goes with it.
  static zip_int64_t Callback(void* state, void* data, zip_uint64_t length,
                              zip_source_cmd_t command) {
    auto* source = static_cast<WindowedFileSource*>(state);
    if (command == ZIP_SOURCE_FREE) {
      delete source;
      return 0;
    }
    return source->handle(data, length, command);
  }

 private:
  static constexpr size_t kWindow = size_t{4} << 20;

  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
      case ZIP_SOURCE_STAT:
        return answerStat(data, length, size_, &error_);
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_OPEN:
        position_ = 0;
        return 0;
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), length);
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t offset =
            zip_source_seek_compute_offset(position_, size_, data, length, &error_);
        if (offset < 0) return -1;
        position_ = static_cast<uint64_t>(offset);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t read(char* data, zip_uint64_t length) {
    length = std::min<uint64_t>(length, size_ - std::min(size_, position_));
    if (length == 0) return 0;
    if (position_ < window_at_ || position_ >= window_at_ + window_.size()) {
      window_.resize(kWindow);
      const ssize_t got = preadSome(window_.data(), window_.size(), position_);
      window_.resize(got > 0 ? static_cast<size_t>(got) : 0);
      window_at_ = position_;
      if (got <= 0) return got;
    }
    const uint64_t served = std::min<uint64_t>(length, window_at_ + window_.size() - position_);
    std::memcpy(data, window_.data() + (position_ - window_at_), served);
    position_ += served;
    return static_cast<zip_int64_t>(served);
  }

  // One read at `at`, retried when interrupted; 0 at the end of the file, -1 with the error set.
  ssize_t preadSome(char* into, size_t length, uint64_t at) {
    for (;;) {
      const ssize_t got = ::pread(file_.Get(), into, length, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) zip_error_set(&error_, ZIP_ER_READ, errno);
      return got;
    }
  }

  common::UniqueFd file_;
  const uint64_t size_;
  zip_error_t error_;
  std::string window_;
  uint64_t window_at_ = 0;  // where the window's first byte is in the file
  uint64_t position_ = 0;   // where the next read begins
};

}  // namespace

common::Result<std::optional<ReadArchive>> OpenZipFileForOnePass(const std::string& path) {
  common::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!file.Valid() || ::fstat(file.Get(), &status) != 0) {
    return std::unexpected(common::SystemError("open", path, errno));
  }
  if (status.st_size == 0) return std::optional<ReadArchive>();
  auto state =
      std::make_unique<WindowedFileSource>(std::move(file), static_cast<uint64_t>(status.st_size));
  auto archive = openReadOnly([&state](zip_error_t* error) {
    zip_source_t* source =
        zip_source_function_create(WindowedFileSource::Callback, state.get(), error);
    if (source != nullptr) state.release();  // the source frees it
    return source;
  });
  if (!archive) return std::unexpected(archive.error());
  return std::optional<ReadArchive>(indexed(std::move(*archive), nullptr));
}

common::Result<ReadArchive> OpenZipBytes(std::shared_ptr<const std::string> bytes) {
  auto archive = openReadOnly([&bytes](zip_error_t* error) {
    return zip_source_buffer_create(bytes->data(), bytes->size(), 0, error);
  });
  if (!archive) return std::unexpected(archive.error());
  return indexed(std::move(*archive), std::move(bytes));
}

std::optional<zip_uint64_t> LocateEntry(const ReadArchive& archive, const std::string& raw_name) {
  auto found = archive.index_by_name.find(raw_name);
  if (found == archive.index_by_name.end()) return std::nullopt;
  return found->second;
}

std::vector<ArchiveEntry> ListEntries(const ReadArchive& archive) {
  zip_t* handle = archive.handle.get();
  std::vector<ArchiveEntry> entries;
  const zip_int64_t count = zip_get_num_entries(handle, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    const bool sized = zip_stat_index(handle, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE);
    entries.push_back(
        {rawEntryName(handle, index), nameMarkedUtf8(handle, index), sized ? stat.size : 0});
  }
  return entries;
}

common::Status CheckDeclaredSizes(const std::vector<ArchiveEntry>& entries,
                                  const PackageLimits& limits) {
  uint64_t total = 0;
  for (const ArchiveEntry& entry : entries) {
    if (entry.declared_size > limits.max_entry_size) {
      return common::Fail("entry " + entry.raw_name + " declares " +
                          std::to_string(entry.declared_size) +
                          " bytes, which exceeds the limit of " +
                          std::to_string(limits.max_entry_size) + " bytes for one entry");
    }
    total += entry.declared_size;
  }
  if (total > limits.max_package_size) {
    return common::Fail("the entries declare " + std::to_string(total) +
                        " bytes in all, which exceeds the limit of " +
                        std::to_string(limits.max_package_size) + " bytes for a package");
  }
  return {};
}

common::Result<std::string> ReadEntry(const ReadArchive& archive, zip_uint64_t index,
                                      std::string_view name, uint64_t limit) {
  zip_t* handle = archive.handle.get();
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(handle, index, 0, &stat) != 0) {
    return common::Fail("read " + std::string(name) + ": " + ZipArchiveError(handle));
  }
  const uint64_t declared = (stat.valid & ZIP_STAT_SIZE) ? stat.size : limit;
  const uint64_t bound = std::min(declared, limit);
  if (declared > limit) {
    return common::Fail("read " + std::string(name) + ": it declares " + std::to_string(declared) +
                        " bytes, over the limit of " + std::to_string(limit));
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(handle, index, 0));
  if (!file) return common::Fail("open " + std::string(name) + ": " + ZipArchiveError(handle));
  std::string content;
  content.reserve(bound);
  char buffer[64 * 1024];
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      return common::Fail("read " + std::string(name) + ": " +
                          common::ToLowerAscii(zip_file_strerror(file.get())));
    }
    if (got == 0) return content;
    if (content.size() + static_cast<uint64_t>(got) > bound) {
      return common::Fail("read " + std::string(name) + ": it inflates past its declared " +
                          std::to_string(declared) + " bytes");
    }
    content.append(buffer, static_cast<size_t>(got));
  }
}

common::Status FillPackage(zip_t* target, zip_t* source, const std::vector<EntryToWrite>& written,
                           time_t now) {
  std::set<std::string, std::less<>> names;
  for (const auto& entry : written) {
    zip_source_t* data = zip_source_buffer(target, entry.content->data(), entry.content->size(), 0);
    if (auto added = addContent(target, entry.name, data, now); !added) return added;
    names.insert(entry.name);
  }
  if (source == nullptr) return {};
  const zip_int64_t count = zip_get_num_entries(source, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = rawEntryName(source, index);
    if (name.empty() || !names.insert(name).second) continue;  // written, or a duplicate name
    if (auto copied = copyEntry(target, source, index, name, now); !copied) return copied;
  }
  return {};
}

common::Result<BuiltPackage> BuiltPackage::Build(zip_t* source,
                                                 const std::vector<EntryToWrite>& written,
                                                 time_t now) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return common::Fail("zip: " + text);
  }
  zip_source_keep(buffer.get());  // outlives the archive that is written into it
  ZipHandle target(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!target) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return common::Fail("zip: " + text);
  }
  zip_error_fini(&error);
  if (auto filled = FillPackage(target.get(), source, written, now); !filled) {
    return std::unexpected(filled.error());
  }
  if (zip_close(target.get()) != 0) return common::Fail("zip: " + ZipArchiveError(target.get()));
  target.release();  // zip_close freed it

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(buffer.get(), &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    return common::Fail("zip: " + std::string(zip_error_strerror(zip_source_error(buffer.get()))));
  }
  return BuiltPackage(std::move(buffer), stat.size);
}

template <typename Sink>
common::Status BuiltPackage::read(Sink&& sink) const {
  if (zip_source_open(buffer_.get()) != 0) {
    return common::Fail("zip: " + std::string(zip_error_strerror(zip_source_error(buffer_.get()))));
  }
  std::string piece(std::min<uint64_t>(size_, 4 << 20), '\0');
  common::Status status;
  zip_int64_t got = 0;
  while (status && (got = zip_source_read(buffer_.get(), piece.data(), piece.size())) > 0) {
    status = sink(std::string_view(piece.data(), static_cast<size_t>(got)));
  }
  if (status && got < 0) {
    status =
        common::Fail("zip: " + std::string(zip_error_strerror(zip_source_error(buffer_.get()))));
  }
  zip_source_close(buffer_.get());
  return status;
}

common::Result<std::string> BuiltPackage::Bytes() const {
  std::string bytes;
  bytes.reserve(size_);
  auto copied = read([&bytes](std::string_view piece) -> common::Status {
    bytes.append(piece);
    return {};
  });
  if (!copied) return std::unexpected(copied.error());
  return bytes;
}

common::Status BuiltPackage::ReadPieces(const common::PieceSink& sink) const { return read(sink); }

namespace {

// A libzip source that an archive is written into: a file descriptor behind a buffer of 4 MiB, so
// that the file gets large writes (libzip writes in pieces of 8 KiB, and goes back to complete
// each entry's local header, which is then mostly still in the buffer). It reads as an empty file,
// which an archive opened with ZIP_TRUNCATE never reads.
class DescriptorTarget {
 public:
  explicit DescriptorTarget(int fd) : fd_(fd) { zip_error_init(&error_); }
  ~DescriptorTarget() { zip_error_fini(&error_); }
  DescriptorTarget(const DescriptorTarget&) = delete;
  DescriptorTarget& operator=(const DescriptorTarget&) = delete;

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t length,
                              zip_source_cmd_t command) {
    return static_cast<DescriptorTarget*>(state)->handle(data, length, command);
  }
  // The errno of the write that failed; 0 when none did.
  int WriteErrno() const { return write_errno_; }

 private:
  static constexpr size_t kPiece = size_t{4} << 20;

  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
            ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
            ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
      case ZIP_SOURCE_STAT:
        return answerStat(data, length, 0, &error_);
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_READ:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_SEEK:
      case ZIP_SOURCE_TELL:
      case ZIP_SOURCE_FREE:
      case ZIP_SOURCE_REMOVE:
        return 0;
      case ZIP_SOURCE_BEGIN_WRITE:
        buffer_.clear();
        buffer_at_ = position_ = end_ = 0;
        return 0;
      case ZIP_SOURCE_WRITE:
        return write(static_cast<const char*>(data), length);
      case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t offset =
            zip_source_seek_compute_offset(position_, end_, data, length, &error_);
        if (offset < 0) return -1;
        position_ = static_cast<zip_uint64_t>(offset);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_COMMIT_WRITE:
        return flush() ? 0 : -1;
      case ZIP_SOURCE_ROLLBACK_WRITE:
        buffer_.clear();
        return 0;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t write(const char* data, zip_uint64_t length) {
    const zip_uint64_t buffered_end = buffer_at_ + buffer_.size();
    if (position_ >= buffer_at_ && position_ + length <= buffered_end) {
      // A header completed within what is still buffered.
      std::memcpy(buffer_.data() + (position_ - buffer_at_), data, length);
    } else {
      if (position_ != buffered_end) {
        if (!flush()) return -1;
        buffer_at_ = position_;
      }
      buffer_.append(data, length);
      if (buffer_.size() >= kPiece && !flush()) return -1;
    }
    position_ += length;
    end_ = std::max(end_, position_);
    return static_cast<zip_int64_t>(length);
  }

  // Writes the buffer where it belongs and has the kernel begin writing it to the disk, so that
  // the disk works while the rest of the package is built and the fsync that follows has less
  // left to wait for. Failing to start early only costs that time: the fsync writes what is left
  // and reports any error. The buffer then begins after the piece.
  bool flush() {
    if (!writeAt(buffer_.data(), buffer_.size(), buffer_at_)) return false;
    ::sync_file_range(fd_, static_cast<off_t>(buffer_at_), static_cast<off_t>(buffer_.size()),
                      SYNC_FILE_RANGE_WRITE);
    buffer_at_ += buffer_.size();
    buffer_.clear();
    return true;
  }

  bool writeAt(const char* data, size_t length, zip_uint64_t at) {
    for (size_t done = 0; done < length;) {
      const ssize_t wrote =
          ::pwrite(fd_, data + done, length - done, static_cast<off_t>(at + done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        write_errno_ = wrote < 0 ? errno : EIO;
        zip_error_set(&error_, ZIP_ER_WRITE, write_errno_);
        return false;
      }
      done += static_cast<size_t>(wrote);
    }
    return true;
  }

  const int fd_;
  zip_error_t error_;
  std::string buffer_;
  zip_uint64_t buffer_at_ = 0;  // where the buffer's first byte belongs
  zip_uint64_t position_ = 0;   // where the next write goes
  zip_uint64_t end_ = 0;        // the size written so far
  int write_errno_ = 0;
};

}  // namespace

common::Status WritePackageTo(int fd, zip_t* source, const std::vector<EntryToWrite>& written,
                              time_t now) {
  DescriptorTarget file(fd);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target_source =
      zip_source_function_create(DescriptorTarget::Callback, &file, &error);
  ZipHandle target(target_source ? zip_open_from_source(target_source, ZIP_TRUNCATE, &error)
                                 : nullptr);
  if (!target) {
    if (target_source != nullptr) zip_source_free(target_source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return common::Fail("zip: " + asOurText(std::move(text)));
  }
  zip_error_fini(&error);
  if (auto filled = FillPackage(target.get(), source, written, now); !filled) return filled;
  if (zip_close(target.get()) != 0) {
    if (file.WriteErrno() != 0)
      return common::Fail("write: " + common::ErrnoText(file.WriteErrno()));
    return common::Fail("zip: " + ZipArchiveError(target.get()));
  }
  target.release();  // zip_close freed it, and its source
  return {};
}

}  // namespace qv::ofd
