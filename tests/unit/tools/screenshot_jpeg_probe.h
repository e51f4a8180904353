// Reads the markers of a JPEG file so tests can check what the encoder wrote.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velq::tools {

// The example quantisation tables of the JPEG standard (Annex K), in natural (row) order.
inline constexpr std::array<int, 64> kAnnexKLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
inline constexpr std::array<int, 64> kAnnexKChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A table scaled as the IJG encoder does: 5000 / q below 50, 200 - 2q from 50 (integer
// division), each entry (entry * factor + 50) / 100 held to 1..255. Natural order.
inline std::array<int, 64> ijg_table(const std::array<int, 64>& base, int quality) {
  int factor = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::array<int, 64> out{};
  for (int i = 0; i < 64; ++i) {
    int v = (base[i] * factor + 50) / 100;
    out[i] = v < 1 ? 1 : v > 255 ? 255 : v;
  }
  return out;
}

struct JpegProbe {
  std::string error;  // empty when the markers could be read
  bool jfif = false;
  bool baseline = false;  // a SOF0 frame
  int width = 0, height = 0;
  std::vector<int> sampling;                  // per component: horizontal << 4 | vertical
  std::map<int, std::array<int, 64>> tables;  // quantisation table id -> entries, natural order
  bool standard_huffman = true;  // every DHT has the code counts of the standard's tables
};

inline JpegProbe probe_jpeg(const std::string& jpeg) {
  static constexpr int kZigzag[64] = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
      41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
      30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  static const std::map<int, std::array<int, 16>> kCounts = {
      {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
      {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}},
      {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}}};
  JpegProbe p;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(jpeg[i]); };
  if (jpeg.size() < 4 || byte(0) != 0xff || byte(1) != 0xd8) {
    p.error = "no start of image";
    return p;
  }
  std::size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (byte(i) != 0xff) {
      p.error = "marker expected at " + std::to_string(i);
      return p;
    }
    int marker = byte(i + 1);
    std::size_t length = byte(i + 2) << 8 | byte(i + 3);
    std::size_t body = i + 4, end = i + 2 + length;
    if (end > jpeg.size()) {
      p.error = "segment past the end";
      return p;
    }
    if (marker == 0xe0) {
      p.jfif = jpeg.compare(body, 5, std::string("JFIF\0", 5)) == 0;
    } else if (marker == 0xdb) {
      for (std::size_t t = body; t + 65 <= end; t += 65) {
        if (byte(t) >> 4) {
          p.error = "16-bit table";
          return p;
        }
        std::array<int, 64> natural{};
        for (int k = 0; k < 64; ++k) natural[kZigzag[k]] = byte(t + 1 + k);
        p.tables[byte(t) & 15] = natural;
      }
    } else if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
               marker != 0xcc) {
      p.baseline = marker == 0xc0;
      p.height = byte(body + 1) << 8 | byte(body + 2);
      p.width = byte(body + 3) << 8 | byte(body + 4);
      int components = byte(body + 5);
      for (int c = 0; c < components; ++c) p.sampling.push_back(byte(body + 7 + c * 3));
    } else if (marker == 0xc4) {
      for (std::size_t t = body; t + 17 <= end;) {
        int id = byte(t);
        std::array<int, 16> counts{};
        int total = 0;
        for (int k = 0; k < 16; ++k) total += counts[k] = byte(t + 1 + k);
        auto want = kCounts.find(id);
        if (want == kCounts.end() || want->second != counts) p.standard_huffman = false;
        t += 17 + total;
      }
    } else if (marker == 0xda) {
      return p;
    }
    i = end;
  }
  p.error = "no start of scan";
  return p;
}

}  // namespace velq::tools
