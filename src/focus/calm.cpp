// The session's virtual desktops and the wallpaper that its own desktop shows.
#include "desktop/vdesk.h"
#include "focus/sessions.h"

namespace velq::focus {

std::optional<std::string> Sessions::current_desktop_id() {
  auto current = ports_.desktops.current();
  if (!current) return std::nullopt;
  return platform::desktop_id_text(*current);
}

std::optional<platform::DesktopId> Sessions::desktop_by_id(std::string_view text) {
  auto list = ports_.desktops.list();
  if (!list) return std::nullopt;
  for (const auto& d : *list) {
    if (platform::desktop_id_text(d.id) == text) return d.id;
  }
  return std::nullopt;
}

bool Sessions::switch_desktop(std::string_view text) {
  auto target = desktop_by_id(text);
  return target && ports_.desktops.switch_to(*target);
}

// The root shows one wallpaper for every desktop: the plain one goes up while the session's
// desktop is current, and what the root showed before comes back when the user leaves it.
void Sessions::keep_desk_wallpaper(const std::optional<std::string>& desk) {
  auto state = desk_wallpaper_.lock();
  if (state->path.empty()) return;
  const bool on_desk = desk && current_desktop_id() == desk;
  if (on_desk && !state->showing) {
    state->before = ports_.background.current_wallpaper();
    state->showing = ports_.background.set_wallpaper(state->path);
  } else if (!on_desk && state->showing) {
    (void)ports_.background.set_wallpaper(state->before);
    state->showing = false;
  }
}

void Sessions::resume(Session session) {
  const auto plain = ports_.data_folder / "focus-plain.jpg";
  std::error_code error;
  if (session.desk && std::filesystem::exists(plain, error)) {
    // What the root shows may be the plain wallpaper an earlier run left up: then the colour.
    DeskWallpaper state{false, {}, plain.string()};
    if (ports_.background.current_wallpaper() == state.path) {
      state.showing = true;
    }
    desk_wallpaper_.set(std::move(state));
  }
  FOCUS_SESSION.set(std::move(session));
}

void Sessions::put_back_root_wallpaper() {
  DeskWallpaper state = desk_wallpaper_.take();
  if (state.showing) (void)ports_.background.set_wallpaper(state.before);
}

}  // namespace velq::focus
