/*
 * Writes and reads DER. The writer functions build an element's content and pass it to Element,
 * which puts the tag and a minimal length in front. Reader holds a view of the bytes not yet read.
 * next parses the header of the next element without consuming anything, and Read, ReadElement,
 * Enter and Skip check that header and then move past the whole element. The typed readers build
 * on Read and add checks on the content.
 */
#include "seal/der.h"

#include <vector>

namespace qv::seal::der {

namespace {

// Lengths below 0x80 use the short form. Otherwise the first byte is 0x80 plus a byte count,
// followed by the length in big-endian order; for 300 (0x12c) this gives 82 01 2c.
std::string lengthBytes(size_t length) {
  if (length < 0x80) return std::string(1, static_cast<char>(length));
  std::string bytes;
  for (size_t rest = length; rest > 0; rest >>= 8)
    bytes.insert(bytes.begin(), static_cast<char>(rest & 0xff));
  return static_cast<char>(0x80 | bytes.size()) + bytes;
}

std::string tagName(uint8_t tag) {
  static const char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[tag >> 4] + kDigits[tag & 15];
}

}  // namespace

std::string Element(uint8_t tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  out += lengthBytes(content.size());
  out += content;
  return out;
}

std::string Integer(int64_t value) {
  std::string bytes;
  for (int shift = 56; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>((value >> shift) & 0xff));
  // Minimal two's complement: drop leading bytes that only repeat the sign.
  size_t start = 0;
  // Starting from all eight big-endian bytes: 128 keeps 00 80, because 80 alone would read as
  // negative. -1 shrinks to ff, and 0 to a single 00, because the last byte is never dropped.
  while (start + 1 < bytes.size()) {
    const auto first = static_cast<uint8_t>(bytes[start]);
    const auto second = static_cast<uint8_t>(bytes[start + 1]);
    if ((first == 0x00 && second < 0x80) || (first == 0xff && second >= 0x80)) {
      ++start;
    } else {
      break;
    }
  }
  return Element(kInteger, std::string_view(bytes).substr(start));
}

std::string UnsignedInteger(std::string_view big_endian) {
  while (big_endian.size() > 1 && big_endian[0] == '\0') big_endian.remove_prefix(1);
  // After trimming, at most one leading zero is left, and an empty input becomes a single zero
  // byte.
  std::string content(big_endian.empty() ? std::string_view("\0", 1) : big_endian);
  // A set high bit gets 00 in front so the value reads as positive; for example, 00 00 9a becomes
  // 00 9a.
  if (static_cast<uint8_t>(content[0]) >= 0x80) content.insert(content.begin(), '\0');
  return Element(kInteger, content);
}

// The leading 0 is the count of unused bits, so only whole bytes are written.
std::string BitString(std::string_view bytes) {
  return Element(kBitString, std::string(1, '\0') + std::string(bytes));
}
std::string OctetString(std::string_view bytes) { return Element(kOctetString, bytes); }
std::string Ia5String(std::string_view text) { return Element(kIa5String, text); }
std::string Utf8String(std::string_view text) { return Element(kUtf8String, text); }
std::string PrintableString(std::string_view text) { return Element(kPrintableString, text); }
std::string Boolean(bool value) { return Element(kBoolean, value ? "\xff" : std::string(1, '\0')); }
std::string GeneralizedTime(std::string_view text) { return Element(kGeneralizedTime, text); }

std::string Oid(std::string_view dotted) {
  std::vector<uint64_t> arcs;
  uint64_t arc = 0;
  for (char c : dotted) {
    if (c == '.') {
      arcs.push_back(arc);
      arc = 0;
    } else {
      arc = arc * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  arcs.push_back(arc);
  std::string content;
  // Each arc is written in base 128, most significant group first, with the top bit set on every
  // byte but the last; 156 gives 81 1c.
  auto base128 = [&content](uint64_t value) {
    std::string chunk(1, static_cast<char>(value & 0x7f));
    for (value >>= 7; value > 0; value >>= 7)
      chunk.insert(chunk.begin(), static_cast<char>(0x80 | (value & 0x7f)));
    content += chunk;
  };
  // The first two arcs share one subidentifier, 40 × first + second, so "1.2" gives 42; a lone arc
  // counts its second arc as 0.
  base128(arcs[0] * 40 + (arcs.size() > 1 ? arcs[1] : 0));
  for (size_t i = 2; i < arcs.size(); ++i) base128(arcs[i]);
  return Element(kOid, content);
}

std::string Sequence(std::initializer_list<std::string_view> elements) {
  std::string content;
  for (std::string_view element : elements) content += element;
  return Element(kSequence, content);
}

std::string Sm2Signature(std::string_view stored) {
  // Exactly 64 bytes are split into a 32-byte r and a 32-byte s; any other size is returned
  // unchanged.
  if (stored.size() != 64) return std::string(stored);
  return Sequence({UnsignedInteger(stored.substr(0, 32)), UnsignedInteger(stored.substr(32))});
}

std::optional<uint8_t> Reader::PeekTag() const {
  if (rest_.empty()) return std::nullopt;
  return static_cast<uint8_t>(rest_[0]);
}

// Parses only the header of the next element and leaves rest_ as it is, so the consuming methods
// call it and then advance rest_ themselves.
common::Result<Reader::Parsed> Reader::next() const {
  if (rest_.size() < 2) return common::Fail("der: truncated element");
  const auto tag = static_cast<uint8_t>(rest_[0]);
  if ((tag & 0x1f) == 0x1f) return common::Fail("der: multi-byte tags are not used here");
  const auto first = static_cast<uint8_t>(rest_[1]);
  size_t header = 2;
  size_t length = first;
  if (first == 0x80) return common::Fail("der: indefinite length");
  if (first > 0x80) {
    const size_t count = first & 0x7f;
    if (count > 4 || rest_.size() < 2 + count) return common::Fail("der: bad length");
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | static_cast<uint8_t>(rest_[2 + i]);
    // DER requires minimal lengths: 81 7f is refused because 7f fits the short form, and a leading
    // zero length byte is refused.
    if (length < 0x80 || static_cast<uint8_t>(rest_[2]) == 0)
      return common::Fail("der: length not minimal");
    header += count;
  }
  // header never exceeds rest_.size() at this point, so the subtraction cannot wrap.
  if (length > rest_.size() - header) return common::Fail("der: element longer than its container");
  return Parsed{tag, header, length};
}

common::Result<std::string_view> Reader::ReadElement(uint8_t tag) {
  auto parsed = next();
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->tag != tag) {
    return common::Fail("der: expected tag " + tagName(tag) + ", found " + tagName(parsed->tag));
  }
  std::string_view element = rest_.substr(0, parsed->header + parsed->length);
  rest_.remove_prefix(element.size());
  return element;
}

// The returned reader views the content inside the same input; this reader is already past the
// element.
common::Result<Reader> Reader::Enter(uint8_t tag) {
  auto content = Read(tag);
  if (!content) return std::unexpected(content.error());
  return Reader(*content);
}

// next runs here to get the header size, and again inside ReadElement; both see the same rest_, so
// they agree.
common::Result<std::string_view> Reader::Read(uint8_t tag) {
  auto parsed = next();
  if (!parsed) return std::unexpected(parsed.error());
  auto element = ReadElement(tag);
  if (!element) return element;
  return element->substr(parsed->header);
}

common::Status Reader::Skip() {
  auto parsed = next();
  if (!parsed) return std::unexpected(parsed.error());
  rest_.remove_prefix(parsed->header + parsed->length);
  return {};
}

common::Result<int64_t> Reader::ReadInteger() {
  auto content = Read(kInteger);
  if (!content) return std::unexpected(content.error());
  if (content->empty() || content->size() > 8) return common::Fail("der: integer out of range");
  if (content->size() > 1) {
    const auto first = static_cast<uint8_t>((*content)[0]);
    const auto second = static_cast<uint8_t>((*content)[1]);
    // Rejects the same redundant sign bytes that Integer drops when writing.
    if ((first == 0 && second < 0x80) || (first == 0xff && second >= 0x80)) {
      return common::Fail("der: integer not minimal");
    }
  }
  // The first byte is sign-extended and the rest are added unsigned; ff 7f gives -1 × 256 + 127 =
  // -129.
  int64_t value = static_cast<int8_t>((*content)[0]);
  for (size_t i = 1; i < content->size(); ++i)
    value = value * 256 + static_cast<uint8_t>((*content)[i]);
  return value;
}

common::Result<bool> Reader::ReadBoolean() {
  auto content = Read(kBoolean);
  if (!content) return std::unexpected(content.error());
  if (content->size() != 1) return common::Fail("der: a boolean is one byte");
  return (*content)[0] != 0;
}

common::Result<std::string> Reader::ReadBitString() {
  auto content = Read(kBitString);
  if (!content) return std::unexpected(content.error());
  // A non-zero first byte means unused bits in the last byte, which this reader refuses.
  if (content->empty() || (*content)[0] != 0)
    return common::Fail("der: bit string with unused bits");
  return std::string(content->substr(1));
}

common::Result<std::string> Reader::ReadOid() {
  auto content = Read(kOid);
  if (!content) return std::unexpected(content.error());
  if (content->empty()) return common::Fail("der: empty object identifier");
  std::string dotted;
  uint64_t value = 0;
  bool first = true;
  for (size_t i = 0; i < content->size(); ++i) {
    const auto byte = static_cast<uint8_t>((*content)[i]);
    // The check comes before the shift, so an overlong arc fails instead of losing its high bits.
    if (value > (UINT64_MAX >> 7)) return common::Fail("der: object identifier arc too large");
    value = value << 7 | (byte & 0x7f);
    if (byte & 0x80) {
      // A continuation bit on the final byte means the last arc never ends.
      if (i + 1 == content->size()) return common::Fail("der: truncated object identifier");
      continue;
    }
    if (first) {
      // Below 80, the first subidentifier splits as value/40 and value%40, so 42 gives 1.2. From
      // 80 up, the first arc is 2 and the second takes the rest, so 100 gives 2.20.
      const uint64_t top = value < 80 ? value / 40 : 2;
      dotted = std::to_string(top) + "." + std::to_string(value - top * 40);
      first = false;
    } else {
      dotted += "." + std::to_string(value);
    }
    value = 0;
  }
  return dotted;
}

}  // namespace qv::seal::der
