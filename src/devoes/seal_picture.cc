/*
 * Draws a square seal picture and encodes it as a PNG by hand. DrawSealPicture decides for each
 * pixel whether it is red or fully transparent, testing the ring, the name band and a ten-vertex
 * star polygon through inside. It lays the pixels out as RGBA rows, each led by a filter byte,
 * compresses them with zlib, and wraps the result in IHDR, IDAT and IEND chunks built by chunk.
 */
#include "devoes/seal_picture.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace qv::devoes {

namespace {

// PNG integers are four bytes, most significant first: 400 becomes 00 00 01 90.
void putBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Each chunk is its data length, its type, its data, then a CRC-32 over type and data but not the
// length.
void chunk(std::string& png, const char* type, const std::string& data) {
  putBigEndian(png, static_cast<uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  png += typed;
  putBigEndian(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                static_cast<uInt>(typed.size()))));
}

// Whether (x, y) lies inside the polygon (even-odd rule).
bool inside(const std::vector<std::pair<double, double>>& polygon, double x, double y) {
  bool in = false;
  // j trails i and starts at the last vertex, so the closing edge is tested too. Each edge crossed
  // by a rightward ray from the point flips in.
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const auto [xi, yi] = polygon[i];
    const auto [xj, yj] = polygon[j];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

}  // namespace

std::string DrawSealPicture(int pixels) {
  const double center = pixels / 2.0;
  const double outer = pixels * 0.48, inner = pixels * 0.43;
  std::vector<std::pair<double, double>> star;
  // The ten vertices alternate outer and inner radius, starting at the top and stepping 36
  // degrees, which gives five points. For 400 pixels the radii are 88 and 36 around (200, 184), so
  // the star sits above the centre.
  for (int i = 0; i < 10; ++i) {
    const double radius = (i % 2 == 0 ? 0.22 : 0.09) * pixels;
    const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    star.emplace_back(center + radius * std::cos(angle), center * 0.92 + radius * std::sin(angle));
  }
  std::string rows;
  // Each row is a filter byte plus four bytes per pixel: 1601 bytes per row, 640400 in all for 400
  // pixels.
  rows.reserve(static_cast<size_t>(pixels) * (pixels * 4 + 1));
  for (int y = 0; y < pixels; ++y) {
    rows.push_back(0);  // filter: none
    for (int x = 0; x < pixels; ++x) {
      // Distances are measured from pixel centres. For 400 pixels the ring runs from 172 to 192
      // from the centre, and the name band spans dy 74 to 102 with |dx| below 100.
      const double dx = x + 0.5 - center, dy = y + 0.5 - center;
      const double distance = std::sqrt(dx * dx + dy * dy);
      const bool ring = distance <= outer && distance >= inner;
      const bool name_band =
          std::abs(dy - pixels * 0.22) < pixels * 0.035 && std::abs(dx) < pixels * 0.25;
      const bool red = ring || name_band || inside(star, x + 0.5, y + 0.5);
      const char pixel[4] = {static_cast<char>(red ? 0xd9 : 0), static_cast<char>(red ? 0x1e : 0),
                             static_cast<char>(red ? 0x18 : 0), static_cast<char>(red ? 0xff : 0)};
      rows.append(pixel, 4);
    }
  }
  // compressBound leaves room for the worst case, and the string is then cut to the size that
  // compress2 reports.
  std::string compressed(compressBound(static_cast<uLong>(rows.size())), '\0');
  uLongf compressed_size = static_cast<uLongf>(compressed.size());
  compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressed_size,
            reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()), 9);
  compressed.resize(compressed_size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  putBigEndian(header, static_cast<uint32_t>(pixels));
  putBigEndian(header, static_cast<uint32_t>(pixels));
  header += std::string("\x08\x06\x00\x00\x00",
                        5);  // 8-bit RGBA, deflate, no filter choice, no interlace
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", compressed);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace qv::devoes
