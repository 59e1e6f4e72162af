// The OES interface of the development seal provider. Every function returns 0 or one of the
// codes below; OES_GetErrMessage tells what the last failure of the calling thread was.
// Outputs follow the two-call length protocol: a call with null buffers stores the sizes, the
// next call with buffers of those sizes fills them, and nothing is ever written past a size the
// caller holds. Values that change from call to call (the time, an SM2 signature) are made on the
// first call and handed out on the second.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/crypto/certificate.h"
#include "common/crypto/random.h"
#include "common/crypto/sm2.h"
#include "common/moments.h"
#include "common/mutex.h"
#include "devoes/seal_store.h"
#include "seal/ses.h"
#include "seal/time_stamp.h"

// Gives each exported function C linkage and default visibility, so a host that loads this library
// finds them by their plain names.
#define OES_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using qv::common::Result;
namespace devoes = qv::devoes;
namespace seal = qv::seal;

// Every exported function returns one of these. kOk is the only success value, and a nonzero value
// is what the caller passes back to OES_GetErrMessage.
enum Code : int {
  kOk = 0,
  kNoStore = 1,
  kStoreFailure = 2,
  kNoSuchSeal = 3,
  kBadInput = 4,
  kBufferTooSmall = 5,
  kNotVerified = 6,
  kCryptoFailure = 7,
};

// Generic texts by code. They are used when a failure has no more specific text, and by
// OES_GetErrMessage for codes other than the thread's last; kOk has no entry.
const std::map<int, std::string> kTexts = {
    {kNoStore, "no seal store: OES_SetPath has not named the store's folder"},
    {kStoreFailure, "the seal store cannot be read"},
    {kNoSuchSeal, "no such seal"},
    {kBadInput, "malformed input"},
    {kBufferTooSmall, "the buffer is smaller than the size reported"},
    {kNotVerified, "the signature does not verify"},
    {kCryptoFailure, "a cryptographic operation failed"},
};

// Guards g_store alone: the store folder is shared by all threads, while the last failure and the
// stashed outputs are kept per thread.
qv::common::Mutex g_mutex;
std::string g_store QV_GUARDED_BY(g_mutex);  // copied from OES_SetPath

struct Failure {
  int code = kOk;
  std::string text;
};
// Set only through fail and never cleared by a successful call, so after a success it still holds
// the thread's earlier failure.
thread_local Failure t_last;

// Records the failure for this thread and passes the code through, so callers can write return
// fail(...).
int fail(int code, std::string text) {
  t_last = {code, std::move(text)};
  return code;
}

// What the first call of a two-call function computed, for its second call.
struct Stash {
  std::string inputs;
  std::vector<std::string> outputs;
};
// One stash per function name and thread. A first call of OES_Sign does not disturb the stash of
// OES_Digest, but two interleaved first calls of the same function on one thread replace each
// other's values.
thread_local std::map<std::string, Stash> t_stash;

// Copies the folder name under the lock, so the caller can use it after the lock is released even
// if OES_SetPath runs meanwhile.
std::string store() {
  qv::common::MutexLock lock(g_mutex);
  return g_store;
}

// A null pointer or a length of zero or less gives an empty string rather than an error; each
// caller decides whether empty input is acceptable.
std::string bytes(const unsigned char* data, int length) {
  if (data == nullptr || length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// One output of a two-call function: a text gets a zero byte after it, counted in its length.
struct Out {
  unsigned char* buffer;
  int* length;
  bool text;
};

// Walks the outputs in order alongside values. With a null buffer it only stores the needed size;
// otherwise it checks the caller's size and copies. For "1.0" as text, needed is 4: the first call
// stores 4, and the second copies three bytes and a zero. Outputs before one that is too small
// have already been written when the failure returns.
int writeOutputs(const std::vector<std::string>& values, std::initializer_list<Out> outputs) {
  size_t i = 0;
  for (const Out& out : outputs) {
    if (out.length == nullptr) return fail(kBadInput, "a length pointer is null");
    const std::string& value = values[i++];
    const int needed = static_cast<int>(value.size()) + (out.text ? 1 : 0);
    if (out.buffer == nullptr) {
      *out.length = needed;
      continue;
    }
    // The caller's *length is read as the buffer's size; on success it is overwritten with the
    // bytes used, including the zero of a text.
    if (*out.length < needed) return fail(kBufferTooSmall, kTexts.at(kBufferTooSmall));
    std::memcpy(out.buffer, value.data(), value.size());
    if (out.text) out.buffer[value.size()] = 0;
    *out.length = needed;
  }
  return kOk;
}

// The two-call protocol for a function `name` whose outputs `compute` makes from `inputs`.
template <typename Compute>
int answer(const char* name, std::string inputs, std::initializer_list<Out> outputs,
           Compute&& compute) {
  // Whether this is the first call is judged by the first output's buffer alone.
  const bool first = outputs.begin()->buffer == nullptr;
  Stash& stash = t_stash[name];
  // Recomputes on a first call, when the inputs differ from the stashed ones, or when the stash
  // holds a different number of outputs. A second call with the same inputs reuses the first
  // call's values, so what it hands out is exactly what the first call sized.
  if (first || stash.inputs != inputs || stash.outputs.size() != outputs.size()) {
    Failure failure;
    auto values = compute(failure);
    // A failed computation leaves the previous stash in place and reports the code and text that
    // compute put into failure.
    if (!values) return fail(failure.code, failure.text);
    stash = {std::move(inputs), std::move(*values)};
  }
  return writeOutputs(stash.outputs, outputs);
}

using Values = std::optional<std::vector<std::string>>;

// Lets a compute lambda record its failure and return an empty Values in one statement.
std::nullopt_t failed(Failure& failure, int code, std::string text) {
  failure = {code, std::move(text)};
  return std::nullopt;
}

std::string now() { return qv::common::GeneralizedTimeText(std::time(nullptr)); }

// An empty folder name means OES_SetPath has not been called or was given null. Any failure of
// Load, whatever its cause, is reported as kNoSuchSeal with the store's text.
Result<devoes::SealStore::Entry> loadSeal(const std::string& id, Failure& failure) {
  const std::string folder = store();
  if (folder.empty()) {
    failure = {kNoStore, kTexts.at(kNoStore)};
    return qv::common::Fail(failure.text);
  }
  auto entry = devoes::SealStore(folder).Load(id);
  if (!entry) failure = {kNoSuchSeal, entry.error().text};
  return entry;
}

// The store's time stamp over a signature value, when the store has an authority.
Result<std::optional<std::string>> timeStampOf(
    const std::string& signature, const std::optional<devoes::KeyAndCertificate>& authority) {
  // A store without an authority gives an empty optional, which counts as success: the signature
  // then carries no time stamp.
  if (!authority) return std::optional<std::string>();
  auto imprint = qv::crypto::Sm3(signature);
  // A failed digest is passed on through serial, so one check covers both steps.
  auto serial = imprint ? qv::crypto::RandomBytes(6) : std::unexpected(imprint.error());
  if (!serial) return std::unexpected(serial.error());
  int64_t number = 0;
  // Reads the six random bytes big-endian, and adding one keeps the serial positive. Bytes 00 00
  // 00 00 01 00 give 256 and so serial 257; every serial lies between 1 and 2^48.
  for (char byte : *serial) number = number << 8 | static_cast<unsigned char>(byte);
  auto token = seal::MakeTimeStampToken({.imprint_algorithm = seal::kSm3,
                                         .imprint = *imprint,
                                         .gen_time = now(),
                                         .serial = number + 1},
                                        authority->certificate, authority->key);
  if (!token) return std::unexpected(token.error());
  return std::optional<std::string>(std::move(*token));
}

}  // namespace

// The folder name is copied, so the caller's buffer may be freed afterwards. A null path clears
// the store, after which calls that need it fail with kNoStore.
OES_EXPORT int OES_SetPath(unsigned char* path) {
  qv::common::MutexLock lock(g_mutex);
  g_store = path == nullptr ? "" : reinterpret_cast<const char*>(path);
  return kOk;
}

// Clears only the store folder; each thread's last failure and stashes stay.
OES_EXPORT int OES_Unload() {
  qv::common::MutexLock lock(g_mutex);
  g_store.clear();
  return kOk;
}

// Prefers the detailed text of the thread's last failure when code matches it, else the generic
// text for code, else a made-up text. Code 0 gives "unknown error code 0", since kOk has no table
// entry. The message is a text, so its length counts a trailing zero.
OES_EXPORT int OES_GetErrMessage(unsigned long code, unsigned char* message, int* message_length) {
  std::string text;
  if (t_last.code != kOk && static_cast<unsigned long>(t_last.code) == code) {
    text = t_last.text;
  } else if (auto found = kTexts.find(static_cast<int>(code)); found != kTexts.end()) {
    text = found->second;
  } else {
    text = "unknown error code " + std::to_string(code);
  }
  const Failure kept = t_last;  // asking about an error is no new error
  const int result = writeOutputs({text}, {{message, message_length, true}});
  t_last = kept;
  return result;
}

// Constant values need no stash: writeOutputs alone gives the same sizes and bytes on both calls.
OES_EXPORT int OES_GetProviderInfo(unsigned char* name, int* name_length, unsigned char* company,
                                   int* company_length, unsigned char* version, int* version_length,
                                   unsigned char* extend, int* extend_length) {
  return writeOutputs(
      {"QV development seal provider", "qv-signature", "1.0", "SM2/SM3 software seals"},
      {{name, name_length, true},
       {company, company_length, true},
       {version, version_length, true},
       {extend, extend_length, true}});
}

OES_EXPORT int OES_GetSealList(unsigned char* list, int* list_length) {
  // The store folder is the stash key, so naming a different folder between the two calls
  // recomputes the list.
  return answer("list", store(), {{list, list_length, true}}, [](Failure& failure) -> Values {
    const std::string folder = store();
    if (folder.empty()) return failed(failure, kNoStore, kTexts.at(kNoStore));
    auto ids = devoes::SealStore(folder).Ids();
    if (!ids) return failed(failure, kStoreFailure, ids.error().text);
    std::string joined;
    // Ids are separated by zero bytes, and the final zero comes from the text output: ids "a" and
    // "bc" give "a\0bc\0", length 5. A store with no seal fails in Ids and so gives kStoreFailure.
    for (const auto& id : *ids) joined += (joined.empty() ? "" : std::string(1, '\0')) + id;
    return std::vector<std::string>{joined};
  });
}

OES_EXPORT int OES_GetSeal(unsigned char* seal_id, int seal_id_length, unsigned char* seal_data,
                           int* seal_data_length) {
  const std::string id = bytes(seal_id, seal_id_length);
  // The seal is handed out as the stored DER, not as text, so no zero byte is added.
  return answer("seal", id, {{seal_data, seal_data_length, false}},
                [&](Failure& failure) -> Values {
                  auto entry = loadSeal(id, failure);
                  if (!entry) return std::nullopt;
                  return std::vector<std::string>{entry->seal_der};
                });
}

OES_EXPORT int OES_GetSealInfo(unsigned char* seal_data, int seal_data_length,
                               unsigned char* seal_id, int* seal_id_length, unsigned char* version,
                               int* version_length, unsigned char* vender_id, int* vender_id_length,
                               unsigned char* seal_type, int* seal_type_length,
                               unsigned char* seal_name, int* seal_name_length,
                               unsigned char* cert_info, int* cert_info_length,
                               unsigned char* valid_start, int* valid_start_length,
                               unsigned char* valid_end, int* valid_end_length,
                               unsigned char* signed_date, int* signed_date_length,
                               unsigned char* signer_name, int* signer_name_length,
                               unsigned char* sign_method, int* sign_method_length) {
  const std::string seal = bytes(seal_data, seal_data_length);
  // The eleven outputs take the values of the vector below in order. All but cert_info are texts;
  // cert_info is the raw certificate DER.
  return answer("info", seal,
                {{seal_id, seal_id_length, true},
                 {version, version_length, true},
                 {vender_id, vender_id_length, true},
                 {seal_type, seal_type_length, true},
                 {seal_name, seal_name_length, true},
                 {cert_info, cert_info_length, false},
                 {valid_start, valid_start_length, true},
                 {valid_end, valid_end_length, true},
                 {signed_date, signed_date_length, true},
                 {signer_name, signer_name_length, true},
                 {sign_method, sign_method_length, true}},
                [&](Failure& failure) -> Values {
                  auto decoded = seal::DecodeSeal(seal);
                  if (!decoded)
                    return failed(failure, kBadInput, "not a seal: " + decoded.error().text);
                  const auto& info = decoded->info;
                  // Only the first certificate of the seal is reported. A seal with none gives an
                  // empty cert_info and an empty signer name, and so does a certificate that
                  // ReadCertificate cannot read.
                  const std::string cert = info.certs.empty() ? std::string() : info.certs.front();
                  std::string signer;
                  if (auto facts = qv::crypto::ReadCertificate(cert))
                    signer = facts->subject_common_name;
                  // The version is always reported as "4", and the type as decimal text, e.g. type
                  // 1 as "1".
                  return std::vector<std::string>{
                      info.es_id,       "4",    info.vid,          std::to_string(info.type),
                      info.name,        cert,   info.valid_start,  info.valid_end,
                      info.create_date, signer, decoded->algorithm};
                });
}

namespace {

// Shared by both image functions: a signature is decoded first and the seal inside it is used.
// Width and height are written on every call, outside the two-call protocol, as whole millimetres
// truncated from the seal's sizes.
int pictureOf(const char* name, const std::string& input, bool from_signature, unsigned char* image,
              int* image_length, int* width, int* height) {
  if (width == nullptr || height == nullptr) return fail(kBadInput, "a size pointer is null");
  Failure failure;
  std::string seal = input;
  if (from_signature) {
    auto signature = seal::DecodeSignature(input);
    if (!signature) return fail(kBadInput, "not a signature: " + signature.error().text);
    seal = signature->seal_der;
  }
  auto decoded = seal::DecodeSeal(seal);
  if (!decoded) return fail(kBadInput, "not a seal: " + decoded.error().text);
  *width = static_cast<int>(decoded->info.width_mm);
  *height = static_cast<int>(decoded->info.height_mm);
  // name keeps the seal-image and sign-image stashes apart, and the whole input is the stash key.
  // The picture is binary, so no zero is added.
  return answer(name, input, {{image, image_length, false}}, [&](Failure&) -> Values {
    return std::vector<std::string>{decoded->info.picture};
  });
}

}  // namespace

// The unnamed int argument is ignored.
OES_EXPORT int OES_GetSealImage(unsigned char* seal_data, int seal_data_length, int,
                                unsigned char* image, int* image_length, int* width, int* height) {
  return pictureOf("seal image", bytes(seal_data, seal_data_length), false, image, image_length,
                   width, height);
}

OES_EXPORT int OES_GetSignImage(unsigned char* sign_value, int sign_value_length, int,
                                unsigned char* image, int* image_length, int* width, int* height) {
  return pictureOf("sign image", bytes(sign_value, sign_value_length), true, image, image_length,
                   width, height);
}

OES_EXPORT int OES_GetSignDateTime(unsigned char* value, int* length) {
  // The stash key is always empty, so the second call reuses the time made on the first and both
  // calls agree on its size; each new first call makes a new time.
  return answer("datetime", "", {{value, length, true}},
                [](Failure&) -> Values { return std::vector<std::string>{now()}; });
}

// A fixed name needs no stash; it is copied as text with a trailing zero.
OES_EXPORT int OES_GetSignMethod(unsigned char* value, int* length) {
  return writeOutputs({seal::kSm2WithSm3}, {{value, length, true}});
}

OES_EXPORT int OES_GetDigestMethod(unsigned char* value, int* length) {
  return writeOutputs({seal::kSm3}, {{value, length, true}});
}

// The digest is SM3 over the data alone; the third and fourth arguments are ignored, and the
// result is binary.
OES_EXPORT int OES_Digest(unsigned char* data, int data_length, unsigned char*, int,
                          unsigned char* digest, int* digest_length) {
  const std::string input = bytes(data, data_length);
  return answer("digest", input, {{digest, digest_length, false}}, [&](Failure& failure) -> Values {
    auto sm3 = qv::crypto::Sm3(input);
    if (!sm3) return failed(failure, kCryptoFailure, sm3.error().text);
    return std::vector<std::string>{*sm3};
  });
}

OES_EXPORT int OES_Sign(unsigned char* seal_id, int seal_id_length, unsigned char* doc_property,
                        int doc_property_length, unsigned char* digest_data, int digest_data_length,
                        unsigned char*, int, unsigned char* sign_datetime, int sign_datetime_length,
                        unsigned char* sign_value, int* sign_value_length) {
  const std::string id = bytes(seal_id, seal_id_length);
  const std::string property = bytes(doc_property, doc_property_length);
  const std::string digest = bytes(digest_data, digest_data_length);
  std::string time = bytes(sign_datetime, sign_datetime_length);
  // Only a 15-character time ending in Z is used as given; any other time, including none, is
  // replaced by the current time.
  if (time.size() != 15 || time.back() != 'Z') time = now();
  // Zero bytes separate the parts of the stash key. A second call with the same seal, property,
  // digest and time therefore hands out the very signature whose size the first call reported.
  const std::string inputs = id + '\0' + property + '\0' + digest + '\0' + time;
  return answer(
      "sign", inputs, {{sign_value, sign_value_length, false}}, [&](Failure& failure) -> Values {
        if (digest.empty()) return failed(failure, kBadInput, "the digest to sign is empty");
        auto entry = loadSeal(id, failure);
        if (!entry) return std::nullopt;
        // The to-be-signed structure binds the seal, time, digest and document property. The
        // signer's key signs exactly these bytes, and the same bytes go into the signature.
        const std::string tbs = seal::EncodeTbsSign(entry->seal_der, time, digest, property);
        auto signature = entry->signer_key.Sign(tbs);
        if (!signature) return failed(failure, kCryptoFailure, signature.error().text);
        // The time stamp covers the signature value, not the document digest.
        auto stamp = timeStampOf(*signature, entry->time_stamp_authority);
        if (!stamp) return failed(failure, kCryptoFailure, stamp.error().text);
        return std::vector<std::string>{
            seal::EncodeSignature(tbs, entry->signer_cert, *signature, *stamp)};
      });
}

OES_EXPORT int OES_Verify(unsigned char* seal_data, int seal_data_length, unsigned char*, int,
                          unsigned char* digest_data, int digest_data_length, unsigned char*, int,
                          unsigned char*, int, unsigned char* sign_value, int sign_value_length,
                          int) {
  const std::string seal = bytes(seal_data, seal_data_length);
  const std::string digest = bytes(digest_data, digest_data_length);
  // The checks run in order and stop at the first failure: the digest against dataHash, then the
  // signer's signature over TBS_Sign, then for version 4 the seal argument, the maker's signature
  // and the signer's certificate.
  auto signature = seal::DecodeSignature(bytes(sign_value, sign_value_length));
  if (!signature) return fail(kBadInput, "not an SES_Signature: " + signature.error().text);
  // dataHash must equal the given digest byte for byte, so an empty digest matches only an empty
  // dataHash.
  if (signature->data_hash != digest)
    return fail(kNotVerified, "dataHash does not match the digest");
  auto signer = qv::crypto::Sm2Key::FromCertificate(signature->cert);
  if (!signer) return fail(kNotVerified, "the signer's certificate cannot be read");
  if (!signer->Verify(signature->tbs_der, signature->signature)) {
    return fail(kNotVerified,
                "the signature over TBS_Sign does not verify with the signer's certificate");
  }
  if (signature->version != 4) return kOk;  // an older seal layout: its seal is not checked further
  // An empty seal argument skips this comparison, and the seal inside the signature is then
  // checked on its own.
  if (!seal.empty() && seal != signature->seal_der) {
    return fail(kNotVerified, "the seal differs from the seal inside the signature");
  }
  auto inner = seal::DecodeSeal(signature->seal_der);
  if (!inner)
    return fail(kBadInput, "the seal inside the signature is malformed: " + inner.error().text);
  auto maker = qv::crypto::Sm2Key::FromCertificate(inner->maker_cert);
  // A maker certificate that cannot be read is reported the same way as a signature that does not
  // verify.
  if (!maker || !maker->Verify(inner->info_der, inner->signature)) {
    return fail(kNotVerified, "the seal maker's signature over the seal does not verify");
  }
  const auto& certs = inner->info.certs;
  // The signer's certificate must match one in the seal's list exactly, as DER bytes.
  if (std::find(certs.begin(), certs.end(), signature->cert) == certs.end()) {
    return fail(kNotVerified, "the signer's certificate is not one of the seal's certificates");
  }
  return kOk;
}
