// A small OES provider for tests, built in several variants by compile definitions:
//   TP_FAIL          every function fails with code 7
//   TP_NO_ERRMSG     OES_GetErrMessage is not exported
//   TP_BARE          neither OES_GetSealList nor OES_SetPath nor OES_Unload is exported
//   TP_SHORT_TEXTS   text lengths are reported without the terminator, and none is written
//   TP_MULTI_IDS     the seal list holds two ids separated by a zero byte
//   TP_EMPTY_SEAL    the seal data is empty
//   TP_SHORT_IMAGE   the seal image is one byte long
//   TP_STALLS        OES_GetSealList and OES_GetSeal take ten minutes (a command still running
//                    when asked to stop)
// With OES_SetPath given a path, it appends what happens to that file: "setpath", and
// "unload result=<0|1>" telling whether <path>.result existed at the time.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

// C linkage and default visibility keep the exported names unmangled and visible, so the host can
// look them up by their OES names.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Empty until OES_SetPath runs; while empty, `record` does nothing.
std::string g_record_path;

// Opens the file in append mode for each event and closes it at once, so the test can read every
// line while the library stays loaded.
void record(const std::string& event) {
  if (g_record_path.empty()) return;
  if (FILE* file = std::fopen(g_record_path.c_str(), "a")) {
    std::fprintf(file, "%s\n", event.c_str());
    std::fclose(file);
  }
}

// Returned when the second call's buffer is shorter than the size reported on the first call.
constexpr int kBufferTooSmall = 5;
// Code 3 is what the tests see as "test provider error 3" through OES_GetErrMessage.
constexpr int kNoSuchSeal = 3;
#ifdef TP_FAIL
// Only defined for the failing build, where FAIL_HERE returns it first thing.
constexpr int kFailure = 7;
#endif

// The two-call protocol for one output: the first call (null buffer) stores the size, the second
// fills the buffer.
int put(const std::string& value, unsigned char* buffer, int* length, bool text) {
#ifdef TP_SHORT_TEXTS
  // The short-texts build drops the terminator from both the reported size and the written bytes.
  const bool terminated = false;
  (void)text;
#else
  const bool terminated = text;
#endif
  // For example "1.0" as text needs 4 bytes, while the 13-byte seal image, not text, needs 13.
  const int needed = static_cast<int>(value.size()) + (terminated ? 1 : 0);
  if (buffer == nullptr) {
    *length = needed;
    return 0;
  }
  // On failure the length is left as the caller passed it.
  if (*length < needed) return kBufferTooSmall;
  std::memcpy(buffer, value.data(), value.size());
  // The terminator is only counted when it is written, so the reported length covers it.
  if (terminated) buffer[value.size()] = 0;
  *length = needed;
  return 0;
}

// Takes exactly `length` bytes, so embedded zero bytes are kept and no terminator is needed.
std::string text(const unsigned char* data, int length) {
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// Writes two lowercase digits per byte, high nibble first, e.g. "DG" becomes "4447".
std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The seal data is the id behind a "SEAL:" prefix, which OES_GetSealInfo later strips; the
// empty-seal build returns nothing.
std::string sealData(const std::string& id) {
#ifdef TP_EMPTY_SEAL
  (void)id;
  return "";
#else
  return "SEAL:" + id;
#endif
}

// The normal image is the 13-byte PNG-signed blob; the short-image build returns only its first
// byte.
std::string sealImage() {
#ifdef TP_SHORT_IMAGE
  return "\x89";
#else
  return std::string("\x89PNG\r\n\x1a\nIMAGE", 13);
#endif
}

// The fields are joined by "|" with the digest in hex; OES_Verify depends on this layout by
// matching everything after the seal id.
std::string signature(const std::string& id, const std::string& property, const std::string& method,
                      const std::string& datetime, const std::string& digest) {
  return "SIGNATURE(" + id + "|" + property + "|" + method + "|" + datetime + "|" + hex(digest) +
         ")";
}

}  // namespace

#ifdef TP_FAIL
// Expands to an early return of code 7 in the failing build and to nothing otherwise, so it leads
// each function before any output or record.
#define FAIL_HERE return kFailure
#else
#define FAIL_HERE
#endif

// The four outputs are filled in order and the chain stops at the first non-zero code; on the
// sizing call every buffer is null, so each length is reported.
EXPORT int OES_GetProviderInfo(unsigned char* name, int* name_length, unsigned char* company,
                               int* company_length, unsigned char* version, int* version_length,
                               unsigned char* extend, int* extend_length) {
  FAIL_HERE;
  int code = put("Test Provider", name, name_length, true);
  if (code == 0) code = put("QV <Test> & Co", company, company_length, true);
  if (code == 0) code = put("1.0", version, version_length, true);
  if (code == 0) code = put("", extend, extend_length, true);
  return code;
}

#ifndef TP_BARE
// Built only when not bare, so the bare build's missing symbol is what yields code 4370 in the
// tests.
EXPORT int OES_GetSealList(unsigned char* list, int* list_length) {
  FAIL_HERE;
#ifdef TP_STALLS
  std::this_thread::sleep_for(std::chrono::minutes(10));
#endif
#ifdef TP_MULTI_IDS
  // The 13 bytes include the separating zero; as text one more terminator makes 14.
  return put(std::string("seal-1\0seal-2", 13), list, list_length, true);
#else
  return put("seal-1", list, list_length, true);
#endif
}
#endif

// The id arrives as pointer and length; any id other than the two known ones returns 3, and seal
// data goes out as bytes without a terminator.
EXPORT int OES_GetSeal(unsigned char* seal_id, int seal_id_length, unsigned char* seal_data,
                       int* seal_data_length) {
  FAIL_HERE;
#ifdef TP_STALLS
  std::this_thread::sleep_for(std::chrono::minutes(10));
#endif
  const std::string id = text(seal_id, seal_id_length);
  if (id != "seal-1" && id != "seal-2") return kNoSuchSeal;
  return put(sealData(id), seal_data, seal_data_length, false);
}

// Eleven outputs are filled through `put`, stopping at the first non-zero code.
EXPORT int OES_GetSealInfo(unsigned char* seal_data, int seal_data_length, unsigned char* seal_id,
                           int* seal_id_length, unsigned char* version, int* version_length,
                           unsigned char* vender_id, int* vender_id_length,
                           unsigned char* seal_type, int* seal_type_length,
                           unsigned char* seal_name, int* seal_name_length,
                           unsigned char* cert_info, int* cert_info_length,
                           unsigned char* valid_start, int* valid_start_length,
                           unsigned char* valid_end, int* valid_end_length,
                           unsigned char* signed_date, int* signed_date_length,
                           unsigned char* signer_name, int* signer_name_length,
                           unsigned char* sign_method, int* sign_method_length) {
  FAIL_HERE;
  const std::string data = text(seal_data, seal_data_length);
  // For "SEAL:seal-1" this gives "seal-1"; with no ':' `find` returns npos, npos + 1 wraps to 0,
  // and the whole data is used.
  const std::string id = data.substr(data.find(':') + 1);
  const std::pair<std::string, std::pair<unsigned char*, int*>> outputs[] = {
      {id, {seal_id, seal_id_length}},
      {"4", {version, version_length}},
      {"QV", {vender_id, vender_id_length}},
      {"1", {seal_type, seal_type_length}},
      {"Test Seal " + id, {seal_name, seal_name_length}},
      {std::string("\x30\x03\x02\x01\x00", 5), {cert_info, cert_info_length}},
      {"20260101000000Z", {valid_start, valid_start_length}},
      {"20300101000000Z", {valid_end, valid_end_length}},
      {"20260101000000Z", {signed_date, signed_date_length}},
      {"Signer", {signer_name, signer_name_length}},
      {"1.2.156.10197.1.501", {sign_method, sign_method_length}},
  };
  for (size_t i = 0; i < std::size(outputs); ++i) {
    if (int code =
            put(outputs[i].first, outputs[i].second.first, outputs[i].second.second, i != 5)) {
      return code;
    }
  }
  return 0;
}

// Width and height are written on both calls, including the sizing call.
EXPORT int OES_GetSealImage(unsigned char*, int, int, unsigned char* image, int* image_length,
                            int* width, int* height) {
  FAIL_HERE;
  *width = 40;
  *height = 30;
  return put(sealImage(), image, image_length, false);
}

EXPORT int OES_GetSignImage(unsigned char*, int, int, unsigned char* image, int* image_length,
                            int* width, int* height) {
  FAIL_HERE;
  *width = 40;
  *height = 30;
  return put(sealImage(), image, image_length, false);
}

// The date-time is fixed, so the same value is signed whatever date-time the caller sends.
EXPORT int OES_GetSignDateTime(unsigned char* value, int* length) {
  FAIL_HERE;
  return put("20261216120000Z", value, length, true);
}

EXPORT int OES_GetSignMethod(unsigned char* value, int* length) {
  FAIL_HERE;
  return put("1.2.156.10197.1.501", value, length, true);
}

EXPORT int OES_GetDigestMethod(unsigned char* value, int* length) {
  FAIL_HERE;
  return put("1.2.156.10197.1.401", value, length, true);
}

// FNV-1a of the data, eight bytes.
EXPORT int OES_Digest(unsigned char* data, int data_length, unsigned char*, int,
                      unsigned char* digest, int* digest_length) {
  FAIL_HERE;
  // The 64-bit FNV-1a offset basis; each byte is XORed in, then multiplied by the FNV prime.
  unsigned long long hash = 1469598103934665603ull;
  for (int i = 0; i < data_length; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  std::string bytes;
  // Emits the hash most significant byte first, always eight bytes.
  for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<char>((hash >> (8 * i)) & 0xff));
  return put(bytes, digest, digest_length, false);
}

EXPORT int OES_Sign(unsigned char* seal_id, int seal_id_length, unsigned char* doc_property,
                    int doc_property_length, unsigned char* digest_data, int digest_data_length,
                    unsigned char* sign_method, int sign_method_length,
                    unsigned char* sign_datetime, int sign_datetime_length,
                    unsigned char* sign_value, int* sign_value_length) {
  FAIL_HERE;
  // Recorded on each call, so one signing through the two-call protocol logs "sign" twice.
  record("sign");
  return put(
      signature(text(seal_id, seal_id_length), text(doc_property, doc_property_length),
                text(sign_method, sign_method_length), text(sign_datetime, sign_datetime_length),
                text(digest_data, digest_data_length)),
      sign_value, sign_value_length, false);
}

// The seal data and seal id are ignored; verification rebuilds the part of the signature after the
// id and checks the value ends with it.
EXPORT int OES_Verify(unsigned char*, int, unsigned char* doc_property, int doc_property_length,
                      unsigned char* digest_data, int digest_data_length,
                      unsigned char* sign_method, int sign_method_length,
                      unsigned char* sign_datetime, int sign_datetime_length,
                      unsigned char* sign_value, int sign_value_length, int) {
  FAIL_HERE;
  const std::string value = text(sign_value, sign_value_length);
  const std::string tail = "|" + text(doc_property, doc_property_length) + "|" +
                           text(sign_method, sign_method_length) + "|" +
                           text(sign_datetime, sign_datetime_length) + "|" +
                           hex(text(digest_data, digest_data_length)) + ")";
  // Code 9 on mismatch, including a value shorter than the expected tail.
  return value.size() >= tail.size() &&
                 value.compare(value.size() - tail.size(), tail.size(), tail) == 0
             ? 0
             : 9;
}

#ifndef TP_NO_ERRMSG
// Has no FAIL_HERE, so even the failing build turns code 7 into "test provider error 7".
EXPORT int OES_GetErrMessage(unsigned long code, unsigned char* message, int* message_length) {
  return put("test provider error " + std::to_string(code), message, message_length, true);
}
#endif

#ifndef TP_BARE
// Stores the path for later `record` calls; events before this call are not recorded.
EXPORT int OES_SetPath(unsigned char* path) {
  g_record_path = reinterpret_cast<const char*>(path);
  record("setpath");
  return 0;
}

// Reports result=1 if "<path>.result" exists at unload time, which tests use to see whether the
// host wrote its result before unloading.
EXPORT int OES_Unload() {
  struct stat status {};
  record(std::string("unload result=") +
         (stat((g_record_path + ".result").c_str(), &status) == 0 ? "1" : "0"));
  return 0;
}
#endif
