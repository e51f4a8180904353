// The desktop's look under KWin: Plasma's shell paints the wallpaper of a Wayland session, and
// XWayland's root window that the X11 form paints is never seen. The icon views are still looked
// for as on X11; the calm wallpaper is not put up, and that is said once.
#include <cstdio>
#include <mutex>

#include "platform/wayland/kde/kde_desktops.h"

namespace velq::platform {
namespace {

constexpr std::string_view kNoWallpaper =
    "The calm wallpaper is not put up under KDE Plasma on Wayland; the focus session goes on "
    "without it.";

class KdeBackground final : public Background {
 public:
  KdeBackground(std::unique_ptr<Background> x11, std::function<void(std::string_view)> say)
      : x11_(std::move(x11)), say_(std::move(say)) {}

  IconView icons() override { return x11_->icons(); }
  void hide_icons() override { x11_->hide_icons(); }
  void show_icons() override { x11_->show_icons(); }
  // None: the wallpaper shown cannot be copied, so a session runs on it and calms nothing.
  std::optional<std::string> current_wallpaper() override {
    std::call_once(said_, [this] { say_(kNoWallpaper); });
    return std::nullopt;
  }
  bool shows_wallpaper() override { return false; }
  bool shows_own(const std::string&) override { return false; }
  bool set_wallpaper(const std::string&) override { return false; }
  std::uint32_t color() override { return 0; }
  void set_color(std::uint32_t) override {}

 private:
  std::unique_ptr<Background> x11_;
  std::function<void(std::string_view)> say_;
  std::once_flag said_;
};

}  // namespace

std::unique_ptr<Background> make_kde_background(std::unique_ptr<Background> x11,
                                                std::function<void(std::string_view)> say) {
  if (!say) {
    say = [](std::string_view line) {
      std::fprintf(stderr, "kwin: %.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
  return std::make_unique<KdeBackground>(std::move(x11), std::move(say));
}

}  // namespace velq::platform
