// The wallpaper and background colour of a sway session, through `output * bg` over its IPC;
// what the person's config shows is read from the config sway loaded. No Wayland headers here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/background.h"

namespace velq::platform {

// The last `output ... bg` line of a sway config: an image path (empty for a plain colour)
// and the colour as 0x00BBGGRR (for a plain colour); none when the config sets no background.
struct SwayBg {
  std::string image;
  std::uint32_t color = 0;
  bool operator==(const SwayBg&) const = default;
};
std::optional<SwayBg> parse_sway_config_bg(std::string_view config);

// `x11` answers for the icon views (XWayland's desktop windows, if any).
std::unique_ptr<Background> make_sway_background(std::unique_ptr<Background> x11);

}  // namespace velq::platform
