// The desktop's look for this session of the display: the icon view, the wallpaper and the
// background colour. Nothing is written to the user's configuration. No OS headers here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace velq::platform {

enum class IconView { kVisible, kHidden, kNotFound };

// Thread: any; calls are serialised on one connection of its own.
class Background {
 public:
  virtual ~Background() = default;
  // The desktop's icon view (a window of the desktop type), found afresh on every call.
  virtual IconView icons() = 0;
  virtual void hide_icons() = 0;  // nothing when there is no icon view
  virtual void show_icons() = 0;  // without taking the focus
  // The path of an image of what the desktop shows now; empty when it shows no wallpaper.
  virtual std::string current_wallpaper() = 0;
  // Shows the image at `path`, or the plain colour for the empty text; false when it fails.
  // The plain colour is also an image to a compositor, except black: the root's own state.
  virtual bool set_wallpaper(const std::string& path) = 0;
  // The background colour as 0x00BBGGRR; black when it was never set through this interface.
  virtual std::uint32_t color() = 0;
  // Shown at once when the desktop shows the plain colour, else when the wallpaper goes.
  virtual void set_color(std::uint32_t colorref) = 0;
};

// The root window of the display in $DISPLAY; copies of wallpapers go into `data_folder`.
std::unique_ptr<Background> make_x11_background(std::filesystem::path data_folder);

}  // namespace velq::platform
