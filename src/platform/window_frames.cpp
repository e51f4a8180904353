#include "platform/window_frames.h"

#include <algorithm>

namespace velq::platform {
namespace {

constexpr std::uint32_t kMaxWidth = 1u << 12;

Rect grown(const Rect& r, const EdgeWidths& e, long sign) {
  return Rect::from_edges(r.x - sign * e.left, r.y - sign * e.top, r.right() + sign * e.right,
                          r.bottom() + sign * e.bottom);
}

}  // namespace

std::optional<EdgeWidths> edge_widths(std::span<const std::uint32_t> values) {
  if (values.size() != 4) return std::nullopt;
  if (std::any_of(values.begin(), values.end(), [](std::uint32_t v) { return v > kMaxWidth; })) {
    return std::nullopt;
  }
  return EdgeWidths{values[0], values[1], values[2], values[3]};
}

VisibleGeometry visible_geometry(const Rect& window, const std::optional<EdgeWidths>& shadow,
                                 const std::optional<EdgeWidths>& frame) {
  VisibleGeometry out{window, window};
  if (shadow) {
    const Rect shown = grown(window, *shadow, -1);
    if (shown.width > 0 && shown.height > 0) out.client = shown;
  }
  out.frame = frame ? grown(out.client, *frame, 1) : out.client;
  return out;
}

Rect move_resize_request(const Rect& frame, const EdgeWidths& shadow,
                         const EdgeWidths& frame_widths) {
  const long width = std::max<long>(1, frame.width - frame_widths.left - frame_widths.right);
  const long height = std::max<long>(1, frame.height - frame_widths.top - frame_widths.bottom);
  return Rect::from_edges(frame.x - shadow.left, frame.y - shadow.top,
                          frame.x - shadow.left + width + shadow.left + shadow.right,
                          frame.y - shadow.top + height + shadow.top + shadow.bottom);
}

}  // namespace velq::platform
