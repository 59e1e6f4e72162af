/*
 * Converts text between GBK and UTF-8 with iconv. Each call opens its own Converter, so no
 * conversion descriptor is shared between threads. Both directions pass the whole input to
 * convert, which grows its output buffer as needed. Decoding replaces bytes it cannot convert;
 * encoding fails on them.
 */
#include "common/gbk.h"

#include <iconv.h>

#include <cerrno>

namespace qv::common {

namespace {

// One iconv conversion descriptor; each call opens its own, so conversions run on any thread.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Converter() {
    if (Valid()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure as (iconv_t)-1, and only a valid descriptor is closed.
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

constexpr std::string_view kReplacement = "\xef\xbf\xbd";
constexpr char kNotSupported[] = "encoding: rune not supported by encoding.";

// Runs the whole input through `converter`. On a sequence it cannot convert, `lenient` writes
// U+FFFD and skips one byte; otherwise the conversion fails.
Result<std::string> convert(const Converter& converter, std::string_view input, bool lenient) {
  std::string output;
  // Twice the input plus 16 bytes is only a first guess. On E2BIG the buffer doubles and the loop
  // resumes where iconv stopped, because iconv has already advanced `in` and `in_left`.
  output.resize(input.size() * 2 + 16);
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  size_t out_used = 0;
  while (in_left > 0) {
    char* out = output.data() + out_used;
    size_t out_left = output.size() - out_used;
    const size_t result = ::iconv(converter.Get(), &in, &in_left, &out, &out_left);
    out_used = output.size() - out_left;
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      output.resize(output.size() * 2);
    } else if (lenient && (errno == EILSEQ || errno == EINVAL)) {
      if (output.size() - out_used < kReplacement.size()) output.resize(output.size() * 2);
      output.replace(out_used, kReplacement.size(), kReplacement);
      out_used += kReplacement.size();
      ++in;
      --in_left;
    } else {
      return Fail(kNotSupported);
    }
  }
  output.resize(out_used);
  return output;
}

}  // namespace

Result<std::string> ConvertGBKToUtf8(std::string_view gbk) {
  Converter converter("UTF-8", "GBK");
  if (!converter.Valid()) return Fail("gbk decoder unavailable");
  return convert(converter, gbk, true);
}

Result<std::string> ConvertUtf8ToGBK(std::string_view utf8) {
  Converter converter("GBK", "UTF-8");
  if (!converter.Valid()) return Fail("gbk encoder unavailable");
  return convert(converter, utf8, false);
}

}  // namespace qv::common
