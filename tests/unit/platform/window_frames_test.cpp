#include "platform/window_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace velq::platform {
namespace {

// The widths a GTK 3 header-bar window names for its shadow under a compositor.
constexpr EdgeWidths kShadow{26, 26, 23, 29};
constexpr EdgeWidths kTitleBar{1, 1, 24, 1};

TEST(WindowFrames, WidthsFromAProperty) {
  struct Case {
    std::vector<std::uint32_t> values;
    std::optional<EdgeWidths> widths;
  };
  const Case kCases[] = {
      {{26, 26, 23, 29}, kShadow},
      {{0, 0, 0, 0}, EdgeWidths{}},
      {{}, std::nullopt},
      {{1, 2, 3}, std::nullopt},
      {{1, 2, 3, 4, 5}, std::nullopt},
      // As a manager's garbage or a negative number read unsigned: not a frame.
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, std::nullopt},
      {{4097, 0, 0, 0}, std::nullopt},
      {{4096, 0, 0, 0}, EdgeWidths{4096, 0, 0, 0}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(edge_widths(c.values), c.widths) << c.values.size();
  }
}

TEST(WindowFrames, VisibleGeometry) {
  struct Case {
    const char* name;
    std::optional<EdgeWidths> shadow, frame;
    VisibleGeometry shown;
  };
  const Rect window{100, 200, 452, 399};
  const Case kCases[] = {
      {"neither", std::nullopt, std::nullopt, {window, window}},
      {"manager's frame", std::nullopt, kTitleBar, {window, {99, 176, 454, 424}}},
      {"own shadow", kShadow, EdgeWidths{}, {{126, 223, 400, 347}, {126, 223, 400, 347}}},
      {"own shadow, no extents", kShadow, std::nullopt,
       {{126, 223, 400, 347}, {126, 223, 400, 347}}},
      {"shadow and frame", kShadow, kTitleBar, {{126, 223, 400, 347}, {125, 199, 402, 372}}},
      {"a shadow that leaves nothing", EdgeWidths{300, 300, 0, 0}, std::nullopt,
       {window, window}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(visible_geometry(window, c.shadow, c.frame), c.shown) << c.name;
  }
}

// The request puts the visible frame where asked: read back through visible_geometry, as the
// window list reads it after the manager did what was sent.
TEST(WindowFrames, RequestLandsTheVisibleFrame) {
  const Rect left_half{0, 0, 960, 1050};
  struct Case {
    const char* name;
    EdgeWidths shadow, frame;
    Rect request;
  };
  const Case kCases[] = {
      {"plain", {}, {}, {0, 0, 960, 1050}},
      {"manager's frame", {}, kTitleBar, {0, 0, 958, 1025}},
      {"own shadow", kShadow, {}, {-26, -23, 1012, 1102}},
  };
  for (const auto& c : kCases) {
    const Rect request = move_resize_request(left_half, c.shadow, c.frame);
    EXPECT_EQ(request, c.request) << c.name;
    // The manager puts its frame's corner at the request's corner around a client that size.
    const Rect window{request.x + static_cast<int>(c.frame.left),
                      request.y + static_cast<int>(c.frame.top), request.width, request.height};
    EXPECT_EQ(visible_geometry(window, c.shadow, c.frame).frame, left_half) << c.name;
  }
  EXPECT_EQ(move_resize_request({0, 0, 1, 1}, {}, kTitleBar), (Rect{0, 0, 1, 1}));
}

}  // namespace
}  // namespace velq::platform
