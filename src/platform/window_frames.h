// A window's visible geometry from its X rectangle and the widths that it and the window manager
// tell, and the request that puts its visible frame somewhere. No OS headers here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/geometry.h"

namespace velq::platform {

// Widths at a window's edges: a manager's frame, or the shadow a window draws inside itself.
struct EdgeWidths {
  long left = 0, right = 0, top = 0, bottom = 0;
  bool operator==(const EdgeWidths&) const = default;
};

// The widths of a four-item property (left, right, top, bottom); none for another count or a
// width past 4096 (a frame that large is not believed).
std::optional<EdgeWidths> edge_widths(std::span<const std::uint32_t> values);

struct VisibleGeometry {
  Rect client;  // the window less the shadow it draws (the window itself when it draws none)
  Rect frame;   // the client grown by the manager's frame
  bool operator==(const VisibleGeometry&) const = default;
};

// `window`: the X window's rectangle on the root. A shadow that would leave nothing is ignored.
VisibleGeometry visible_geometry(const Rect& window, const std::optional<EdgeWidths>& shadow,
                                 const std::optional<EdgeWidths>& frame);

// What _NET_MOVERESIZE_WINDOW is sent (the frame's corner, the X window's size) so that the
// visible frame becomes `frame`; sizes at least 1.
Rect move_resize_request(const Rect& frame, const EdgeWidths& shadow, const EdgeWidths& frame_widths);

}  // namespace velq::platform
