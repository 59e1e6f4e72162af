#pragma once

#include <chrono>
#include <string>

#include "common/error.h"

namespace qv::package {

// The limits of one transfer: the connection must be made within `connect` and the whole
// exchange must end within `total`. One attempt, no retries.
struct TransferLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(60)};
  std::chrono::milliseconds total{std::chrono::seconds(60)};
};

// Fetches `url` with a GET into `local_path` (its folder created 0700 when missing, the file
// created 0600 or truncated), whatever the HTTP status; gzip answers are decompressed. Logs and
// fails with "create download temp ofd file directory error(%v)" or
// "download network ofd file(%v) error(%v)".
common::Status DownloadDocument(const std::string& url, const std::string& local_path,
                                const TransferLimits& limits = {});

// Sends the file at `local_path` to `url` as a streamed multipart/form-data POST with one part
// "file" named `file_name` (default: `local_path`), then checks the JSON answer: {"code": 0}
// accepts, any other code refuses with `message` as the error text. Logs
// "upload ofd file(%v) to url(%v) error(%v)", "get return 'code' error(%v)" or, on success,
// "upload ofd file(%v) to url(%v) successful", each with `file_name`.
common::Status UploadDocument(const std::string& url, const std::string& local_path,
                              const TransferLimits& limits = {}, std::string file_name = {});

}  // namespace qv::package
