#pragma once

#include <string>

#include "common/error.h"

namespace qv::package {

// Fetches the document at `url` into `local_path` (created, or replaced).
common::Status DownloadDocument(const std::string& url, const std::string& local_path);

// Sends the package at `local_path` to `url`.
common::Status UploadDocument(const std::string& url, const std::string& local_path);

}  // namespace qv::package
