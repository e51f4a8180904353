// The session's virtual desktops and the wallpaper that its own desktop shows.
#include <algorithm>

#include "base/files.h"
#include "base/json.h"
#include "desktop/vdesk.h"
#include "focus/sessions.h"

namespace velq::focus {
namespace {

// The waits between tries to put the plain wallpaper up, doubling from the first to the last.
constexpr Millis kFirstRetry{5000};
constexpr Millis kLastRetry{300'000};

}  // namespace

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
    // Each try copies the screen and writes files: after a failure, not every pass.
    const SteadyTime at = ports_.clock.steady_now();
    if (at < state->retry) return;
    // A wallpaper that cannot be copied stays up.
    if (const auto before = ports_.background.current_wallpaper()) {
      state->before = *before;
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
    }
    if (state->showing) {
      state->wait = Millis(0);
    } else {
      std::filesystem::remove(desk_wallpaper_file(), error);
      state->wait = state->wait.count() == 0 ? kFirstRetry : std::min(state->wait * 2, kLastRetry);
      state->retry = at + state->wait;
    }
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
  const auto plain = (ports_.data_folder / "focus-plain.jpg").string();
  DeskWallpaper state{false, {}, 0, plain};
  // Our plain wallpaper still up, also under a session that gave its desktop up as the run was
  // killed: what was under it comes back from its record, or with none that can be read, the
  // colour. A wallpaper set while the app was down is the user's, whatever a record says.
  if (ports_.background.shows_own(plain)) {
    state.showing = true;
    state.color = ports_.background.color();
    if (auto left = read_desk_record()) {
      state.before = std::move(left->before);
      state.color = left->color;
    }
  }
  std::error_code error;
  if (state.showing || (session.desk && std::filesystem::exists(plain, error))) {
    desk_wallpaper_.set(std::move(state));
  }
  // The saved session supersedes what its start recorded.
  std::filesystem::remove(start_file(), error);
  FOCUS_SESSION.set(std::move(session));
}

void Sessions::tidy_unsaved() {
  // A start takes this lock before its first change: one running now owns what is on screen.
  std::lock_guard<std::mutex> one_start(start_mutex_);
  if (FOCUS_SESSION.lock()->has_value()) return;
  std::error_code error;
  if (auto text = read_regular_file(start_file(), kRecordFileLimit)) {
    if (auto left = read_session(*text)) {
      if (left->desk) {
        remove_own_desktop(*left);
      } else {
        remove_made_desktop(*text, left->home);
      }
      // The calm colour goes only where it is still up: what the user set since stays.
      if (left->color && !ports_.background.shows_wallpaper() &&
          ports_.background.color() == CALM_COLOR) {
        ports_.background.set_color(*left->color);
        if (left->wallpaper) (void)ports_.background.set_wallpaper(*left->wallpaper);
      }
    }
  }
  std::filesystem::remove(start_file(), error);
  remove_left_session_desktops();
  if (auto left = read_desk_record()) {
    const auto plain = (ports_.data_folder / "focus-plain.jpg").string();
    if (ports_.background.shows_own(plain)) show_before(*left);
    std::filesystem::remove(desk_wallpaper_file(), error);
  }
  // Only views and windows a session hid carry its mark: none shown else.
  ports_.background.show_icons();
  ports_.hiding.show_marked();
}

void Sessions::remove_made_desktop(std::string_view record,
                                   const std::optional<std::string>& home) {
  auto doc = parse_json(record);
  if (!doc || !doc->value.is_object()) return;
  const auto making = doc->value.find(std::string(kMakingKey));
  if (making == doc->value.end() || !making->is_array()) return;
  const auto was_there = [&](const platform::DesktopId& id) {
    const Json text(platform::desktop_id_text(id));
    return std::find(making->begin(), making->end(), text) != making->end();
  };
  auto list = ports_.desktops.list();
  if (!list) return;
  std::optional<platform::DesktopId> made, fallback;
  std::size_t new_ones = 0;
  for (const auto& d : *list) {
    if (!was_there(d.id)) {
      made = d.id;
      ++new_ones;
    } else if (!fallback || (home && platform::desktop_id_text(d.id) == *home)) {
      fallback = d.id;
    }
  }
  // With more than one new (the person added some since), which one is ours is not known.
  if (new_ones == 1 && fallback) (void)ports_.desktops.remove(*made, *fallback);
}

bool is_session_desktop_name(std::string_view name) {
  return name == "Focus" || name.starts_with("Focus: ");
}

void Sessions::remove_left_session_desktops() {
  auto list = ports_.desktops.list();
  if (!list) return;
  const auto current = ports_.desktops.current();
  std::optional<platform::DesktopId> fallback;
  for (const auto& d : *list) {
    if (is_session_desktop_name(d.own)) continue;
    if (!fallback || (current && d.id == *current)) fallback = d.id;
  }
  if (!fallback) return;
  for (const auto& d : *list) {
    if (is_session_desktop_name(d.own)) (void)ports_.desktops.remove(d.id, *fallback);
  }
}

void Sessions::put_back_root_wallpaper() {
  DeskWallpaper state = desk_wallpaper_.take();
  if (state.showing) show_before(state);
  std::error_code error;
  std::filesystem::remove(desk_wallpaper_file(), error);
}

}  // namespace velq::focus
