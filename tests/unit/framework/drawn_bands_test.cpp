#include "framework/drawn_bands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velq::framework {
namespace {

// Rows of '.' (alpha 0), '+' (alpha 0x7f: a shadow, the faint rim of a smoothed edge), 'o' (alpha
// 0x80: the denser half of a smoothed edge) and '#'.
std::vector<std::uint32_t> pixels(const std::vector<std::string>& rows) {
  std::vector<std::uint32_t> out;
  for (const auto& row : rows)
    for (char c : row) out.push_back(c == '#' ? 0xff204080u : c == '+' ? 0x7f000000u
                             : c == 'o' ? 0x80102040u
                                        : 0u);
  return out;
}

TEST(DrawnBands, RunsOfDrawnPixelsRowByRowWithEqualRowsJoined) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    int area_width, area_height;  // -1: the picture's own
    std::vector<Rect> bands;
  };
  const Case kCases[] = {
      {"nothing drawn", {"....", "...."}, -1, -1, {}},
      {"a dense edge is drawn, equal rows are one band",
       {"......", ".o##o.", ".o##o.", "..##..", "......"},
       -1,
       -1,
       {{1, 1, 4, 2}, {2, 3, 2, 1}}},
      {"a shadow below half is not drawn",
       {"++++++", "+o##o+", "+o##o+", "++++++"},
       -1,
       -1,
       {{1, 1, 4, 2}}},
      {"a ring: two runs a row, its inside cut",
       {"####", "#..#", "#..#", "####"},
       -1,
       -1,
       {{0, 0, 4, 1}, {0, 1, 1, 2}, {3, 1, 1, 2}, {0, 3, 4, 1}}},
      {"beyond the picture (scrollbars) drawn, joined to a run at its edge",
       {"..##", "#..."},
       6,
       3,
       {{2, 0, 4, 1}, {0, 1, 1, 1}, {4, 1, 2, 1}, {0, 2, 6, 1}}},
      {"a window smaller than the picture: what lies outside it is not",
       {"#..#", "#..#", "####"},
       2,
       2,
       {{0, 0, 1, 2}}},
      {"drawn to the right edge", {".###", ".###"}, -1, -1, {{1, 0, 3, 2}}},
  };
  for (const auto& c : kCases) {
    const auto data = pixels(c.rows);
    AlphaPicture p;
    p.data = reinterpret_cast<const std::uint8_t*>(data.data());
    p.width = static_cast<int>(c.rows[0].size());
    p.height = static_cast<int>(c.rows.size());
    p.stride = p.width * 4;
    p.area_width = c.area_width < 0 ? p.width : c.area_width;
    p.area_height = c.area_height < 0 ? p.height : c.area_height;
    EXPECT_EQ(drawn_bands(p), c.bands) << c.name;
  }
}

TEST(DrawnBands, ReadsEachRowAtItsStride) {
  // Two rows of two pixels, each row padded to four: the padding is never read as a pixel.
  const std::uint32_t data[] = {0xff000000u, 0,           0xffffffffu, 0xffffffffu,
                                0,           0xff000000u, 0xffffffffu, 0xffffffffu};
  AlphaPicture p{reinterpret_cast<const std::uint8_t*>(data), 2, 2, 16, 2, 2};
  EXPECT_EQ(drawn_bands(p), (std::vector<Rect>{{0, 0, 1, 1}, {1, 1, 1, 1}}));
}

}  // namespace
}  // namespace velq::framework
