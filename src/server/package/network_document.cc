#include "server/package/network_document.h"

namespace qv::package {

// Documents at http:// addresses are not served yet: opening or saving one fails clearly.
common::Status DownloadDocument(const std::string& url, const std::string&) {
  return common::Fail("cannot download " + url + ": network documents are not supported yet");
}

common::Status UploadDocument(const std::string& url, const std::string&) {
  return common::Fail("cannot upload to " + url + ": network documents are not supported yet");
}

}  // namespace qv::package
