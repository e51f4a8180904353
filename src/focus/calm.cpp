// The session's virtual desktops and the wallpaper that its own desktop shows.
#include "base/files.h"
#include "base/json.h"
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
// desktop is current, and what the root showed before (a wallpaper, or a colour perhaps set by
// another program) comes back when the user leaves it. What comes back is on disk before the
// plain one goes up, so a run killed meanwhile still puts it back when the resumed session ends.
void Sessions::keep_desk_wallpaper(const std::optional<std::string>& desk) {
  auto state = desk_wallpaper_.lock();
  if (state->path.empty()) return;
  const bool on_desk = desk && current_desktop_id() == desk;
  std::error_code error;
  if (on_desk && !state->showing) {
    state->before = ports_.background.current_wallpaper();
    state->color = ports_.background.color();
    if (state->before == state->path) {
      // The plain one left up by a run killed before its session was saved: its record tells
      // what was under it; with none that can be read, the colour.
      state->before.clear();
      if (auto left = read_desk_record()) {
        state->before = std::move(left->before);
        state->color = left->color;
      }
    }
    // Without the record on disk the plain one stays down: a killed run would lose the user's.
    const auto saved = write_file_replacing(
        desk_wallpaper_file(),
        to_json_text(Json{{"color", state->color}, {"wallpaper", state->before}}));
    state->showing = saved && ports_.background.set_wallpaper(state->path);
    if (!state->showing) std::filesystem::remove(desk_wallpaper_file(), error);
  } else if (!on_desk && state->showing) {
    show_before(*state);
    state->showing = false;
    std::filesystem::remove(desk_wallpaper_file(), error);
  }
}

std::optional<Sessions::DeskWallpaper> Sessions::read_desk_record() const {
  auto text = read_regular_file(desk_wallpaper_file(), kRecordFileLimit);
  if (!text) return std::nullopt;
  auto doc = parse_json(*text);
  if (!doc || !doc->value.is_object()) return std::nullopt;
  const Json& record = doc->value;
  const auto wallpaper = record.find("wallpaper");
  const auto color = record.find("color");
  if (wallpaper == record.end() || !wallpaper->is_string() || color == record.end() ||
      !color->is_number_unsigned() || color->get<std::uint64_t>() > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  return DeskWallpaper{true, wallpaper->get<std::string>(), color->get<std::uint32_t>(), {}};
}

// The colour first: shown only once the wallpaper goes, or at once as the plain colour (also
// when the wallpaper cannot be shown any more, so the plain one never stays up).
void Sessions::show_before(const DeskWallpaper& state) {
  ports_.background.set_color(state.color);
  if (!ports_.background.set_wallpaper(state.before) && !state.before.empty()) {
    (void)ports_.background.set_wallpaper("");
  }
}

void Sessions::resume(Session session) {
  const auto plain = ports_.data_folder / "focus-plain.jpg";
  std::error_code error;
  if (session.desk && std::filesystem::exists(plain, error)) {
    DeskWallpaper state{false, {}, 0, plain.string()};
    // The record of an earlier run that had the plain wallpaper up. With none that can be
    // read, the plain one still up gives way to the colour.
    if (auto left = read_desk_record()) {
      state.showing = true;
      state.before = std::move(left->before);
      state.color = left->color;
    }
    if (!state.showing && ports_.background.current_wallpaper() == state.path) {
      state.showing = true;
      state.color = ports_.background.color();
    }
    desk_wallpaper_.set(std::move(state));
  }
  FOCUS_SESSION.set(std::move(session));
}

void Sessions::tidy_unsaved() {
  // A start takes this lock before its first change: one running now owns what is on screen.
  std::lock_guard<std::mutex> one_start(start_mutex_);
  if (FOCUS_SESSION.lock()->has_value()) return;
  if (auto left = read_desk_record()) {
    const auto plain = (ports_.data_folder / "focus-plain.jpg").string();
    if (ports_.background.current_wallpaper() == plain) show_before(*left);
    std::error_code error;
    std::filesystem::remove(desk_wallpaper_file(), error);
  }
  // Only views a session hid carry its mark: none shown else.
  ports_.background.show_icons();
}

void Sessions::put_back_root_wallpaper() {
  DeskWallpaper state = desk_wallpaper_.take();
  if (state.showing) show_before(state);
  std::error_code error;
  std::filesystem::remove(desk_wallpaper_file(), error);
}

}  // namespace velq::focus
