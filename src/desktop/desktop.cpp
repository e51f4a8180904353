#include "desktop/desktop.h"

namespace velq::desktop {
namespace {

// Desktop control is not built yet: nothing is in front, nothing is pinned or followed, and no
// browser driver runs that could be stopped. The follower bodies return at once, so their
// threads end instead of idling for the life of the process.
class NoDesktop final : public Desktop {
 public:
  std::optional<NativeWindow> foreground_window() override { return std::nullopt; }
  void pin_overlay_windows(const std::vector<NativeWindow>&) override {}
  void stop_drivers_in_range() override {}
  void buddy_follow(NativeWindow) override {}
  void outline_follow() override {}
  void ziduviz_watch() override {}
};

}  // namespace

std::unique_ptr<Desktop> make_desktop() { return std::make_unique<NoDesktop>(); }

}  // namespace velq::desktop
