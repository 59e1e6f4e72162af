/*
 * Moves documents between an http address and a local file with libcurl. DownloadDocument streams
 * an address's body into a new private file; UploadDocument posts a file as a one-part multipart
 * form and accepts only a JSON answer whose "code" is the integer 0. Both take their handle from
 * newTransfer, which sets the shared timeouts and protocol rules, and both hand curl an error
 * buffer so that a failure reports curl's detailed text when there is one. The read and write
 * callbacks get the descriptor through a pointer to a local int, which must outlive the transfer.
 */
#include "server/package/network_document.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/fd_io.h"
#include "common/files.h"
#include "common/remove_on_exit.h"
#include "common/unique_fd.h"

namespace qv::package {

namespace {

// Deleters for unique_ptr, so the handle, the form and the header list are freed on every return
// path.
struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Curl = std::unique_ptr<CURL, CurlCleanup>;

// A curl handle with the settings every transfer shares.
common::Result<Curl> newTransfer(const std::string& url, const TransferLimits& limits) {
  static std::once_flag initialised;
  // curl_global_init must run once before the first handle is made; call_once keeps concurrent
  // first transfers from running it twice.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Curl curl(curl_easy_init());
  if (!curl) return common::Fail("cannot make an http client");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, as a process whose threads transfer at once
  // requires.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits.connect.count()));
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "qv-signature-server");
  // Documents travel over plain HTTP and nothing else: an address of another scheme (file://,
  // dict://, gopher://...) must not read local files or reach other services, and a redirect
  // must not lead there either.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http");
  // A redirect is not followed: its own answer ends the transfer.
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  return curl;
}

// Prefers the error buffer's text, which names the cause; curl_easy_strerror gives only the code's
// generic text when the buffer stayed empty.
common::Status perform(CURL* curl, const char* error_buffer) {
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) return {};
  return common::Fail(*error_buffer != '\0' ? error_buffer : curl_easy_strerror(code));
}

// Returning size * count (3 items of 512 bytes: 1536) accepts the data; returning 0 makes curl
// abort the transfer with a write error.
size_t writeToFile(char* data, size_t size, size_t count, void* fd) {
  // Fewer bytes than given: curl reports the write failure.
  return common::WriteAll(*static_cast<int*>(fd), std::string_view(data, size * count)) == 0
             ? size * count
             : 0;
}

// Keeps the whole answer in memory for the JSON parse after the transfer.
size_t appendToString(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Retries a read interrupted by a signal; 0 at end of file tells curl the body is complete, and a
// read error aborts the upload.
size_t readFromFile(char* buffer, size_t size, size_t count, void* fd) {
  for (;;) {
    const ssize_t got = ::read(*static_cast<int*>(fd), buffer, size * count);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
  }
}

// The answer's code when it is an integer number.
std::optional<int64_t> integerCode(const nlohmann::json& answer) {
  // A float code counts when it is finite and whole: 0.0 gives 0, while 1.5 or an infinity gives
  // no code.
  if (!answer.is_object() || !answer.contains("code")) return std::nullopt;
  const nlohmann::json& code = answer["code"];
  if (code.is_number_integer()) return code.get<int64_t>();
  if (code.is_number_float()) {
    const double value = code.get<double>();
    if (std::isfinite(value) && value == std::trunc(value)) return static_cast<int64_t>(value);
  }
  return std::nullopt;
}

}  // namespace

common::Status DownloadDocument(const std::string& url, const std::string& local_path,
                                const TransferLimits& limits) {
  const std::string directory = std::filesystem::path(local_path).parent_path().string();
  // The copies are the users' documents: only the server's own user reaches them.
  if (auto created = common::CreateDirIfNotExists(directory, 0700); !created) {
    spdlog::error("create download temp ofd file directory error({})", created.error().text);
    return created;
  }
  auto failed = [&](const std::string& text) {
    spdlog::error("download network ofd file({}) error({})", url, text);
    return common::Fail(text);
  };
  // O_TRUNC replaces an older copy at the same path; 0600 keeps the copy private.
  common::UniqueFd file(::open(local_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file.Valid()) return failed(common::SystemError("open", local_path, errno).text);
  // A failed transfer leaves no partial copy behind.
  common::RemoveOnExit remove_partial(local_path);
  auto curl = newTransfer(url, limits);
  if (!curl) return failed(curl.error().text);
  char error_buffer[CURL_ERROR_SIZE] = {};
  int fd = file.Get();
  curl_easy_setopt(curl->get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl->get(), CURLOPT_WRITEFUNCTION, writeToFile);
  curl_easy_setopt(curl->get(), CURLOPT_WRITEDATA, &fd);
  if (auto done = perform(curl->get(), error_buffer); !done) return failed(done.error().text);
  // Closing explicitly reports an error that close only then reveals; only after that is the
  // removal guard released and the copy kept.
  if (::close(file.Release()) != 0)
    return failed(common::SystemError("close", local_path, errno).text);
  remove_partial.Release();
  return {};
}

common::Status UploadDocument(const std::string& url, const std::string& local_path,
                              const TransferLimits& limits, std::string file_name) {
  // The name given to the form's part and used in the log lines; the local path when none is
  // given.
  if (file_name.empty()) file_name = local_path;
  auto failed = [&](const std::string& text) {
    spdlog::error("upload ofd file({}) to url({}) error({})", file_name, url, text);
    return common::Fail(text);
  };
  common::UniqueFd file(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return failed(common::SystemError("open", local_path, errno).text);
  auto curl = newTransfer(url, limits);
  if (!curl) return failed(curl.error().text);

  // One part "file", streamed from the file: an unknown size makes the body chunked.
  int fd = file.Get();
  std::unique_ptr<curl_mime, MimeFree> form(curl_mime_init(curl->get()));
  curl_mimepart* part = curl_mime_addpart(form.get());
  curl_mime_name(part, "file");
  curl_mime_filename(part, file_name.c_str());
  curl_mime_type(part, "application/octet-stream");
  // Size -1 leaves the length unknown, so the body goes chunked, read through readFromFile from
  // `fd`.
  curl_mime_data_cb(part, -1, readFromFile, nullptr, nullptr, &fd);
  // An empty "Expect:" header stops curl from waiting for a 100-continue answer before sending the
  // body.
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Expect:"));

  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string answer;
  curl_easy_setopt(curl->get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl->get(), CURLOPT_MIMEPOST, form.get());
  curl_easy_setopt(curl->get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl->get(), CURLOPT_WRITEFUNCTION, appendToString);
  curl_easy_setopt(curl->get(), CURLOPT_WRITEDATA, &answer);
  if (auto done = perform(curl->get(), error_buffer); !done) return failed(done.error().text);

  // Parsing without exceptions: invalid JSON yields a discarded value, and the error quotes its
  // first 64 bytes.
  const nlohmann::json decoded = nlohmann::json::parse(answer, nullptr, false);
  if (decoded.is_discarded()) {
    return failed("the answer is not JSON: \"" + answer.substr(0, 64) + "\"");
  }
  const auto code = integerCode(decoded);
  if (!code) {
    const std::string text = "the answer has no integer \"code\": " + answer.substr(0, 64);
    spdlog::error("get return 'code' error({})", text);
    return common::Fail(text);
  }
  // A non-zero code fails with the answer's "message" when that is a string, else with empty text.
  if (*code != 0) {
    const auto message = decoded.find("message");
    return failed(message != decoded.end() && message->is_string() ? message->get<std::string>()
                                                                   : "");
  }
  spdlog::info("upload ofd file({}) to url({}) successful", file_name, url);
  return {};
}

}  // namespace qv::package
