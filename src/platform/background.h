// The desktop's look for this session of the display: the icon view, the wallpaper and the
// background colour. Nothing is written to the user's configuration, except where the desktop
// is painted from the person's background settings: those are recorded first and given back
// exactly. No OS headers here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velq::platform {

enum class IconView { kVisible, kHidden, kNotFound };

// Thread: any; calls are serialised on one connection of its own.
class Background {
 public:
  virtual ~Background() = default;
  // The desktop's icon views (every window of the desktop type, one a monitor for some file
  // managers), found afresh on every call: visible when any of them is.
  virtual IconView icons() = 0;
  virtual void hide_icons() = 0;  // every shown one; nothing when there is none
  virtual void show_icons() = 0;  // those hide_icons hid (even in an earlier run), without taking the focus
  // The path of an image of what the desktop shows now; empty when it shows no wallpaper (one
  // flat colour). Another program's wallpaper, or a patterned root background, is saved as a
  // copy in the data folder for this; none when it is shown but cannot be copied.
  virtual std::optional<std::string> current_wallpaper() = 0;
  // Whether the desktop shows a wallpaper pixmap (current_wallpaper would not be empty); copies
  // nothing.
  virtual bool shows_wallpaper() = 0;
  // Whether the desktop shows our own image of `path`, put up by set_wallpaper (also in an
  // earlier run); copies nothing.
  virtual bool shows_own(const std::string& path) = 0;
  // Shows the image at `path`, or the plain colour for the empty text; false when it fails.
  // The plain colour is also an image to a compositor, except black: the root's own state.
  virtual bool set_wallpaper(const std::string& path) = 0;
  // The background colour as 0x00BBGGRR: with no root image up and no compositor, the root's own
  // as the screen shows it (also another program's); else the one last set here (black when
  // none was).
  virtual std::uint32_t color() = 0;
  // Shown at once when the desktop shows the plain colour, else when the wallpaper goes.
  virtual void set_color(std::uint32_t colorref) = 0;
};

// The root window of the display in $DISPLAY, or the person's background settings while a
// manager that paints the desktop from those runs; copies of wallpapers and the record of the
// settings go into `data_folder`.
std::unique_ptr<Background> make_x11_background(std::filesystem::path data_folder);

}  // namespace velq::platform
