#include "platform/work_area.h"

#include <gtest/gtest.h>

#include <vector>

namespace velq::platform {
namespace {

// Two monitors side by side on a 3840 x 1080 screen.
constexpr Rect kLeft{0, 0, 1920, 1080};
constexpr Rect kRight{1920, 0, 1920, 1080};
constexpr int kWidth = 3840;
constexpr int kHeight = 1080;

Strut partial(std::vector<unsigned long> values) {
  return *strut_from_values(values, kWidth, kHeight);
}

TEST(WorkArea, StrutTable) {
  struct Case {
    const char* name;
    std::vector<Strut> struts;
    Rect left_work;
    Rect right_work;
  };
  const Case kCases[] = {
      {"no docks", {}, kLeft, kRight},
      {"bottom panel under the left monitor only",
       {partial({0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 1919})},
       {0, 0, 1920, 1050},
       kRight},
      {"bottom panel over both",
       {partial({0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 3839})},
       {0, 0, 1920, 1050},
       {1920, 0, 1920, 1050}},
      {"left dock",
       {partial({48, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0})},
       {48, 0, 1872, 1080},
       kRight},
      {"right dock",
       {partial({0, 60, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0})},
       kLeft,
       {1920, 0, 1860, 1080}},
      {"top bar starting on the right monitor's first pixel",
       {partial({0, 0, 24, 0, 0, 0, 0, 0, 1920, 3839, 0, 0})},
       kLeft,
       {1920, 24, 1920, 1056}},
      {"top bar ending on the left monitor's last pixel",
       {partial({0, 0, 24, 0, 0, 0, 0, 0, 0, 1919, 0, 0})},
       {0, 24, 1920, 1056},
       kRight},
      {"the older four-value form reserves whole edges",
       {*strut_from_values(std::vector<unsigned long>{0, 0, 0, 40}, kWidth, kHeight)},
       {0, 0, 1920, 1040},
       {1920, 0, 1920, 1040}},
      {"two docks on one edge: the deeper one wins",
       {partial({0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 3839}),
        partial({0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1919})},
       {0, 0, 1920, 1030},
       {1920, 0, 1920, 1050}},
      {"a dock covering a whole monitor leaves the monitor",
       {partial({1920, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0})},
       kLeft,
       kRight},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(work_area_of(kLeft, c.struts, kWidth, kHeight), c.left_work) << c.name;
    EXPECT_EQ(work_area_of(kRight, c.struts, kWidth, kHeight), c.right_work) << c.name;
  }
}

TEST(WorkArea, StrutValues) {
  EXPECT_FALSE(strut_from_values(std::vector<unsigned long>{0, 0, 30}, kWidth, kHeight));
  EXPECT_FALSE(strut_from_values(std::vector<unsigned long>{}, kWidth, kHeight));
  // Xlib hands 32-bit values out sign-extended in a long.
  Strut s = partial({0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, static_cast<unsigned long>(-1L)});
  EXPECT_EQ(s.bottom_end_x, 0xFFFFFFFFL);
  EXPECT_EQ(work_area_of(kRight, std::vector<Strut>{s}, kWidth, kHeight),
            (Rect{1920, 0, 1920, 1050}));
}

TEST(WorkArea, PublishedAreas) {
  const std::vector<Rect> two{kLeft, kRight};
  struct Case {
    const char* name;
    std::vector<std::uint32_t> values;
    std::optional<std::vector<Rect>> works;
  };
  const Case kCases[] = {
      {"a top bar over both, listed per monitor",
       {0, 32, 1920, 1048, 1920, 32, 1920, 1048},
       std::vector<Rect>{{0, 32, 1920, 1048}, {1920, 32, 1920, 1048}}},
      {"listed in another order", {1920, 0, 1920, 1050, 0, 32, 1920, 1048},
       std::vector<Rect>{{0, 32, 1920, 1048}, {1920, 0, 1920, 1050}}},
      {"one area over both: clipped to each", {0, 32, 3840, 1048},
       std::vector<Rect>{{0, 32, 1920, 1048}, {1920, 32, 1920, 1048}}},
      {"a monitor without an area", {0, 32, 1920, 1048}, std::nullopt},
      {"empty", {}, std::nullopt},
      {"not whole areas", {0, 32, 1920}, std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(published_work_areas(two, c.values), c.works) << c.name;
  }
}

TEST(WorkArea, NearestMonitor) {
  const std::vector<Monitor> monitors{{kLeft, kLeft}, {kRight, kRight}};
  struct Case {
    long x, y;
    std::size_t index;
  };
  const Case kCases[] = {
      {10, 10, 0}, {1919, 500, 0}, {1920, 500, 1}, {5000, -20, 1}, {-300, 2000, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(nearest_monitor_index(monitors, c.x, c.y), c.index) << c.x << "," << c.y;
  }
  EXPECT_EQ(nearest_monitor_index({}, 5, 5), 0u);
}

}  // namespace
}  // namespace velq::platform
