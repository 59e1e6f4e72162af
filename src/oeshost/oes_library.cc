/*
 * Wraps a vendor OES library opened with the dynamic loader and turns each of its C functions into
 * a call that returns a Result. Every output-producing function goes through twoCalls: the first
 * call passes null buffers so the library reports sizes, the Output objects then allocate, and the
 * same lambda runs again to fill them. Inputs are copied into TextArgument or BytesArgument so the
 * library gets writable, host-owned memory. Any non-zero code is turned into an error through
 * GetErrMessage, which uses the same two-call path.
 */
#include "oeshost/oes_library.h"

#include <array>

#include "protocol/oes_interface.h"

namespace qv::oeshost {

namespace {

// Returned by call when no library is loaded, for example after UnloadOES or a failed LoadOES.
constexpr int kNoLibrary = 16;
// Returned by call when the function name does not resolve.
constexpr int kMissingFunction = 0x1112;

// One output of a two-call function. Before `Allocate` its buffer is null, so the same call
// expression serves both calls: the first stores the sizes, the second fills the buffers.
class Output {
 public:
  enum class Kind { kText, kBytes };
  explicit Output(Kind kind) : kind_(kind) {}

  unsigned char* buffer() { return allocated_ ? buffer_.data() : nullptr; }
  int* length() { return &length_; }
  // A text gets one zero byte more than reported, so it always ends in a zero.
  void Allocate() {
    // For example, a text reported as 5 bytes gets 6 zeroed bytes, and bytes reported as 5 get 5.
    // A negative length counts as 0.
    const size_t size = static_cast<size_t>(std::max(length_, 0)) + (kind_ == Kind::kText ? 1 : 0);
    // At least one byte is kept, so buffer() never returns null after Allocate, even for an empty
    // result.
    buffer_.assign(std::max<size_t>(size, 1), 0);
    allocated_ = true;
  }
  // A text is read to its first zero byte; bytes exactly as long as the second call left.
  std::string Value() const {
    // The buffer was zeroed and has one byte more than the text's reported length, so this read
    // always stops inside it.
    if (kind_ == Kind::kText) return std::string(reinterpret_cast<const char*>(buffer_.data()));
    // The second call may report a different length than the first. The clamp keeps the read
    // within the buffer that the first length sized.
    const size_t length = std::min(static_cast<size_t>(std::max(length_, 0)), buffer_.size());
    return std::string(reinterpret_cast<const char*>(buffer_.data()), length);
  }

 private:
  const Kind kind_;
  int length_ = 0;
  std::vector<unsigned char> buffer_;
  bool allocated_ = false;
};

// The two-call length protocol, once for every function: `invoke` makes the call with the
// outputs' current buffers.
template <typename Invoke, typename... Outputs>
int twoCalls(Invoke&& invoke, Outputs&... outputs) {
  // A failing first call returns its code before anything is allocated, so the second call never
  // happens.
  if (const int code = invoke(); code != 0) return code;
  (outputs.Allocate(), ...);
  // The length fields still hold the first call's sizes, so the library sees buffers exactly that
  // large. A text's extra terminator byte is not counted.
  return invoke();
}

// A zero-terminated, writable copy of a text handed to the library, and its length without the
// terminator.
struct TextArgument {
  // Copied because the library's parameters are non-const pointers. The caller's string is never
  // handed over.
  explicit TextArgument(const std::string& text) : bytes(text.begin(), text.end()) {
    bytes.push_back(0);
  }
  unsigned char* data() { return bytes.data(); }
  // For example, "abc" is stored as 4 bytes and passed with length 3.
  int length() const { return static_cast<int>(bytes.size() - 1); }
  std::vector<unsigned char> bytes;
};

// A byte string handed to the library; an empty one is a fault raised before the call.
struct BytesArgument {
  BytesArgument(std::string_view value, const char* what) : bytes(value.begin(), value.end()) {
    // Fires before any library call, so the library never gets an empty or null input.
    common::Check(!bytes.empty(), std::string(what) + " is empty");
  }
  unsigned char* data() { return bytes.data(); }
  int length() const { return static_cast<int>(bytes.size()); }
  std::vector<unsigned char> bytes;
};

bool at(std::string_view image, size_t index, char expected) {
  // Raises rather than returning false, so a too-short image fails the whole sniff instead of
  // falling through to the default.
  common::Check(index < image.size(), "seal image of " + std::to_string(image.size()) +
                                          " bytes is too short to tell its type");
  return image[index] == expected;
}

}  // namespace

std::string SniffImageType(std::string_view image) {
  // The checks short-circuit in order. A 3-byte "GIF" passes because its byte 1 is not 'P'. A
  // 5-byte image that is neither type raises at index 6 on the JPEG test.
  if (at(image, 1, 'P') && at(image, 2, 'N') && at(image, 3, 'G')) return "png";
  if (at(image, 0, 'G') && at(image, 1, 'I') && at(image, 2, 'F')) return "gif";
  if (at(image, 6, 'J') && at(image, 7, 'F') && at(image, 8, 'I') && at(image, 9, 'F'))
    return "jpg";
  return "png";
}

OESBase::~OESBase() = default;

template <typename Function, typename... Arguments>
int OESBase::call(const char* name, Arguments... arguments) {
  // This also covers calls made after UnloadOES or after the destructor has reset the handle.
  if (!hModule_) return kNoLibrary;
  dlerror();  // the lookup's own error is what counts
  void* address = dlsym(hModule_.get(), name);
  // A symbol that resolves to null is treated as missing too, so a null function pointer is never
  // called.
  if (dlerror() != nullptr || address == nullptr) return kMissingFunction;
  // `Function` must match the exported signature. The arguments are forwarded exactly as the
  // caller typed them.
  return reinterpret_cast<Function>(address)(arguments...);
}

common::Error OESBase::errorFor(int code) {
  // GetErrMessage reports its own failure without calling errorFor, so this never recurses.
  auto message = GetErrMessage(static_cast<unsigned long>(code));
  return common::Error{message ? *message : std::string()};
}

common::Status OESBase::LoadOES(const std::string& dll_file_path,
                                const std::string& actual_dll_file_path) {
  if (dll_file_path.empty()) return common::Fail("oes dll file path is empty");
  // Resetting closes any library already held, through LibraryCloser, without calling its
  // OES_Unload.
  hModule_.reset(dlopen(dll_file_path.c_str(), RTLD_LAZY));
  if (!hModule_) return common::Fail("load oes error");
  // Clears any earlier loader error. A missing OES_SetPath is not a failure.
  dlerror();
  if (void* set_path = dlsym(hModule_.get(), "OES_SetPath"); set_path != nullptr) {
    TextArgument path(actual_dll_file_path);
    // The return code of OES_SetPath is ignored.
    reinterpret_cast<OES_SetPath_t>(set_path)(path.data());
  }
  return {};
}

void OESBase::UnloadOES() {
  if (!hModule_) return;
  dlerror();
  if (void* unload = dlsym(hModule_.get(), "OES_Unload"); unload != nullptr) {
    // OES_Unload runs while the handle is still open. The reset below then calls dlclose.
    reinterpret_cast<OES_Unload_t>(unload)();
  }
  hModule_.reset();
}

common::Result<std::string> OESBase::GetErrMessage(unsigned long code) {
  Output message(Output::Kind::kText);
  const int result = twoCalls(
      [&] {
        return call<OES_GetErrMessage_t>("OES_GetErrMessage", code, message.buffer(),
                                         message.length());
      },
      message);
  // Unlike the other wrappers, this gives a fixed text instead of the library's message.
  if (result != 0) return common::Fail("Get error message error");
  return message.Value();
}

common::Result<LibraryIdentity> OESBase::GetProviderInfo() {
  Output name(Output::Kind::kText), company(Output::Kind::kText), version(Output::Kind::kText),
      extend(Output::Kind::kText);
  const int code = twoCalls(
      [&] {
        return call<OES_GetProviderInfo_t>("OES_GetProviderInfo", name.buffer(), name.length(),
                                           company.buffer(), company.length(), version.buffer(),
                                           version.length(), extend.buffer(), extend.length());
      },
      name, company, version, extend);
  // A failure in either call leaves every output unread.
  if (code != 0) return std::unexpected(errorFor(code));
  return LibraryIdentity{name.Value(), company.Value(), version.Value(), extend.Value()};
}

common::Result<std::vector<std::string>> OESBase::GetSealList() {
  auto list = text("OES_GetSealList");
  if (!list) return std::unexpected(list.error());
  // The whole text becomes a single element. It is not split.
  return std::vector<std::string>{*list};
}

common::Result<std::string> OESBase::GetSeal(const std::string& seal_id) {
  TextArgument id(seal_id);
  Output seal(Output::Kind::kBytes);
  const int code = twoCalls(
      [&] {
        // The seal comes back as bytes, so it can contain zero bytes and its length is taken from
        // the library.
        return call<OES_GetSeal_t>("OES_GetSeal", id.data(), id.length(), seal.buffer(),
                                   seal.length());
      },
      seal);
  if (code != 0) return std::unexpected(errorFor(code));
  return seal.Value();
}

common::Result<LibrarySealInfo> OESBase::GetSealInfo(std::string_view seal_data) {
  BytesArgument seal(seal_data, "seal data");
  using Kind = Output::Kind;
  // The order of these outputs must match LibrarySealInfo's field order. Only index 5, the
  // certificate info, is bytes; the others are texts.
  std::array<Output, 11> out{Output(Kind::kText), Output(Kind::kText), Output(Kind::kText),
                             Output(Kind::kText), Output(Kind::kText), Output(Kind::kBytes),
                             Output(Kind::kText), Output(Kind::kText), Output(Kind::kText),
                             Output(Kind::kText), Output(Kind::kText)};
  const int code = twoCalls(
      [&] {
        return call<OES_GetSealInfo_t>(
            "OES_GetSealInfo", seal.data(), seal.length(), out[0].buffer(), out[0].length(),
            out[1].buffer(), out[1].length(), out[2].buffer(), out[2].length(), out[3].buffer(),
            out[3].length(), out[4].buffer(), out[4].length(), out[5].buffer(), out[5].length(),
            out[6].buffer(), out[6].length(), out[7].buffer(), out[7].length(), out[8].buffer(),
            out[8].length(), out[9].buffer(), out[9].length(), out[10].buffer(), out[10].length());
      },
      out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8], out[9], out[10]);
  if (code != 0) return std::unexpected(errorFor(code));
  return LibrarySealInfo{out[0].Value(), out[1].Value(), out[2].Value(), out[3].Value(),
                         out[4].Value(), out[5].Value(), out[6].Value(), out[7].Value(),
                         out[8].Value(), out[9].Value(), out[10].Value()};
}

// Shared by GetSealImage and GetSignImage, which differ only in the function name and in the
// `what` text of the empty-input fault.
common::Result<SealImage> OESBase::image(const char* name, const char* what, std::string_view input,
                                         int render_flag) {
  BytesArgument source(input, what);
  Output picture(Output::Kind::kBytes);
  // The library writes the width and height. They stay 0 if the library leaves them untouched.
  int width = 0;
  int height = 0;
  const int code = twoCalls(
      [&] {
        return call<OES_GetSealImage_t>(name, source.data(), source.length(), render_flag,
                                        picture.buffer(), picture.length(), &width, &height);
      },
      picture);
  if (code != 0) return std::unexpected(errorFor(code));
  SealImage image{picture.Value(), "", width, height};
  // Sniffing runs after a successful call. An empty or short picture can therefore still raise a
  // Fault here.
  image.SealImageType = SniffImageType(image.PuchSealImage);
  return image;
}

common::Result<SealImage> OESBase::GetSealImage(std::string_view seal_data, int render_flag) {
  return image("OES_GetSealImage", "seal data", seal_data, render_flag);
}

common::Result<SealImage> OESBase::GetSignImage(std::string_view sign_value, int render_flag) {
  return image("OES_GetSignImage", "sign value", sign_value, render_flag);
}

// Serves every library function whose only output is one text and which takes no input.
common::Result<std::string> OESBase::text(const char* name) {
  Output value(Output::Kind::kText);
  const int code =
      twoCalls([&] { return call<OES_GetText_t>(name, value.buffer(), value.length()); }, value);
  if (code != 0) return std::unexpected(errorFor(code));
  return value.Value();
}

common::Result<std::string> OESBase::GetSignDateTime() { return text("OES_GetSignDateTime"); }
common::Result<std::string> OESBase::GetSignMethod() { return text("OES_GetSignMethod"); }
common::Result<std::string> OESBase::GetDigestMethod() { return text("OES_GetDigestMethod"); }

common::Result<std::string> OESBase::Digest(std::string_view data,
                                            const std::string& digest_method) {
  BytesArgument input(data, "digest data");
  TextArgument method(digest_method);
  Output digest(Output::Kind::kBytes);
  const int code = twoCalls(
      [&] {
        return call<OES_Digest_t>("OES_Digest", input.data(), input.length(), method.data(),
                                  method.length(), digest.buffer(), digest.length());
      },
      digest);
  if (code != 0) return std::unexpected(errorFor(code));
  return digest.Value();
}

common::Result<std::string> OESBase::Sign(const std::string& seal_id,
                                          const std::string& doc_property,
                                          const std::string& sign_method,
                                          const std::string& sign_datetime,
                                          std::string_view digest_value) {
  TextArgument id(seal_id), property(doc_property), method(sign_method), datetime(sign_datetime);
  BytesArgument digest(digest_value, "digest value");
  Output signature(Output::Kind::kBytes);
  const int code = twoCalls(
      [&] {
        // The library's argument order differs from this method's parameters: the digest comes
        // before the sign method and datetime.
        return call<OES_Sign_t>("OES_Sign", id.data(), id.length(), property.data(),
                                property.length(), digest.data(), digest.length(), method.data(),
                                method.length(), datetime.data(), datetime.length(),
                                signature.buffer(), signature.length());
      },
      signature);
  if (code != 0) return std::unexpected(errorFor(code));
  return signature.Value();
}

common::Result<bool> OESBase::Verify(std::string_view seal_data, std::string_view digest_data,
                                     const std::string& doc_property,
                                     const std::string& sign_method,
                                     const std::string& sign_datetime, std::string_view sign_value,
                                     int online) {
  BytesArgument seal(seal_data, "seal data"), digest(digest_data, "digest data"),
      value(sign_value, "sign value");
  TextArgument property(doc_property), method(sign_method), datetime(sign_datetime);
  // A single call with no outputs, so twoCalls is not used. `online` is passed through unchanged.
  const int code = call<OES_Verify_t>("OES_Verify", seal.data(), seal.length(), property.data(),
                                      property.length(), digest.data(), digest.length(),
                                      method.data(), method.length(), datetime.data(),
                                      datetime.length(), value.data(), value.length(), online);
  if (code != 0) return std::unexpected(errorFor(code));
  // A valid signature is only ever reported as true. Every rejection arrives as an error carrying
  // the library's message.
  return true;
}

}  // namespace qv::oeshost
