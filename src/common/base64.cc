/*
 * Encodes and decodes standard padded Base64. The encoder looks up each 12-bit half of a 3-byte
 * group in a table of character pairs, then pads a 1- or 2-byte tail. The decoder reads
 * four-symbol quanta, skips CR and LF between any symbols, accepts padding only at the end, and
 * reports the offset of the first bad byte.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace qv::common {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  // Every byte outside the alphabet, '=' included, maps to kInvalid. The decoder handles '='
  // before it looks up the table.
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

std::unexpected<Error> illegalAt(size_t offset) {
  return Fail("illegal base64 data at input byte " + std::to_string(offset));
}

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// The two characters of every 12-bit value: a group of 3 bytes is two lookups instead of four.
constexpr std::array<std::array<char, 2>, 4096> makePairTable() {
  std::array<std::array<char, 2>, 4096> table{};
  // The high six bits pick the first character and the low six bits pick the second.
  for (size_t i = 0; i < table.size(); ++i) table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return table;
}
constexpr auto kPairTable = makePairTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // Four characters for each started group of three: 4 bytes give (4+2)/3*4 = 8.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(o, kPairTable[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairTable[v & 0xfff].data(), 2);
  }
  const size_t rest = bytes.size() - i;
  // One leftover byte gives two symbols and "==". Two leftover bytes give three symbols and "=".
  if (rest > 0) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  size_t pos = 0;
  auto nextSignificant = [&]() -> size_t {
    while (pos < text.size() && isLineBreak(text[pos])) ++pos;
    return pos;
  };
  while (nextSignificant() < text.size()) {
    // One quantum: up to four symbols, the last one or two of which may be padding.
    uint32_t value = 0;
    int symbols = 0;
    size_t offsets[4] = {};
    for (; symbols < 4; ++symbols) {
      const size_t at = nextSignificant();
      if (at == text.size()) {
        // A truncated quantum is reported at its first symbol.
        return illegalAt(offsets[0]);
      }
      offsets[symbols] = at;
      const char c = text[at];
      if (c == '=') break;
      const uint8_t sextet = kDecodeTable[static_cast<uint8_t>(c)];
      if (sextet == kInvalid) return illegalAt(at);
      value = value << 6 | sextet;
      ++pos;
    }
    if (symbols == 4) {
      out.push_back(static_cast<char>(value >> 16));
      out.push_back(static_cast<char>(value >> 8));
      out.push_back(static_cast<char>(value));
      continue;
    }
    // Padding: allowed after two or three symbols; "xx==" or "xxx=", then only line breaks.
    if (symbols < 2) return illegalAt(offsets[symbols]);
    ++pos;  // the first "="
    if (symbols == 2) {
      const size_t at = nextSignificant();
      if (at == text.size() || text[at] != '=') return illegalAt(at);
      ++pos;
    }
    // Anything but line breaks after the padding is rejected, so "xx==yyyy" fails.
    if (nextSignificant() != text.size()) return illegalAt(pos);
    // Shifts the partial bits up as if four symbols had been read. Two symbols (12 bits) shift by
    // 12 and yield one byte, three symbols (18 bits) shift by 6 and yield two.
    value <<= 6 * (4 - symbols);
    out.push_back(static_cast<char>(value >> 16));
    if (symbols == 3) out.push_back(static_cast<char>(value >> 8));
  }
  return out;
}

}  // namespace qv::common
