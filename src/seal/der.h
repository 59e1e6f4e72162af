#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

// Strict DER: the writer emits it, the reader accepts nothing else (definite, minimal lengths;
// minimal integers; bit strings without unused bits), and never reads past its input.
// Unwraps a Result into `target`, or returns its error from the enclosing function.
#define QV_TAKE(target, expression)                      \
  do {                                                   \
    auto taken_ = (expression);                          \
    if (!taken_) return std::unexpected(taken_.error()); \
    target = std::move(*taken_);                         \
  } while (false)

namespace qv::seal::der {

enum Tag : uint8_t {
  kBoolean = 0x01,
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kOid = 0x06,
  kUtf8String = 0x0c,
  kPrintableString = 0x13,
  kIa5String = 0x16,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kSequence = 0x30,
  kSet = 0x31,
  kContext0Primitive = 0x80,  // [0], primitive
  kContext0 = 0xa0,           // [0], constructed
  kContext1 = 0xa1,           // [1], constructed
};

std::string Element(uint8_t tag, std::string_view content);
std::string Integer(int64_t value);
// A non-negative integer given as big-endian bytes, leading zeros allowed.
std::string UnsignedInteger(std::string_view big_endian);
std::string BitString(std::string_view bytes);
std::string OctetString(std::string_view bytes);
std::string Ia5String(std::string_view text);
std::string Utf8String(std::string_view text);
std::string PrintableString(std::string_view text);
std::string Boolean(bool value);
std::string GeneralizedTime(std::string_view text);  // YYYYMMDDhhmmssZ
// REQUIRES: `dotted` is a well-formed object identifier such as "1.2.156.10197.1.501".
std::string Oid(std::string_view dotted);
// A SEQUENCE of already encoded elements.
std::string Sequence(std::initializer_list<std::string_view> elements);

// An SM2 signature as a verifier takes it: DER SEQUENCE{r, s}. Some writers store the bare 64
// bytes of r and s instead; anything else is passed through.
std::string Sm2Signature(std::string_view stored);

class Reader {
 public:
  Reader() = default;
  // The reader views `input`, which must outlive it.
  explicit Reader(std::string_view input) : rest_(input) {}
  explicit Reader(std::string&&) = delete;

  bool Empty() const { return rest_.empty(); }
  std::optional<uint8_t> PeekTag() const;

  // The content of the next element, which must carry `tag`.
  common::Result<std::string_view> Read(uint8_t tag);
  // A reader of the content of the next element, which must carry `tag`.
  common::Result<Reader> Enter(uint8_t tag = kSequence);
  // The whole next element (tag, length and content), which must carry `tag`.
  common::Result<std::string_view> ReadElement(uint8_t tag);
  // The next element whatever its tag, skipped.
  common::Status Skip();

  common::Result<int64_t> ReadInteger();
  // Any non-zero content is true: writers differ on DER's 0xFF.
  common::Result<bool> ReadBoolean();
  common::Result<std::string> ReadBitString();
  common::Result<std::string> ReadOid();  // dotted

 private:
  struct Parsed {
    uint8_t tag;
    size_t header;
    size_t length;
  };
  common::Result<Parsed> next() const;
  std::string_view rest_;
};

}  // namespace qv::seal::der
