// Starting a focus session: the plan read and checked, the calm desktop or a desktop of its own
// with the work apps and the plan's pages, focus.json, the pill and the start note.
#include <algorithm>
#include <cctype>

#include "base/exe_names.h"
#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "focus/sessions.h"
#include "focus/status.h"
#include "focus/windows.h"
#include "platform/jpeg.h"

namespace velq::focus {
namespace {

constexpr std::uint64_t kMaxMinutes = 600;
// How long a start waits for a pill page it built to listen (it loads in under a second).
constexpr Millis kPillPageWait{3000};

bool is_work_app(std::string_view stem) {
  return std::find(std::begin(WORK_APPS), std::end(WORK_APPS), stem) != std::end(WORK_APPS);
}

}  // namespace

std::string focus_desktop_name(std::string_view goal) {
  std::u32string name = code_points("Focus: " + std::string(goal));
  while (name.size() > 40) {
    const auto space = name.rfind(U' ');
    if (space == std::u32string::npos) break;
    name.resize(space);
    while (!name.empty() && (name.back() == U',' || name.back() == U':' || name.back() == U';')) {
      name.pop_back();
    }
  }
  std::string out;
  for (char32_t c : name) append_utf8(out, c);
  return out;
}

std::optional<std::string> page_address(std::string_view page) {
  if (page == "about:blank") return std::string(page);
  // No white space or control characters: one address, one argument.
  if (page.empty() || std::any_of(page.begin(), page.end(),
                                  [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) {
    return std::nullopt;
  }
  std::string lower(page.substr(0, 8));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t scheme = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  if (scheme != 0) {
    if (page.size() <= scheme) return std::nullopt;
    return std::string(page);
  }
  if (page.find("://") != std::string_view::npos) return std::nullopt;
  // A host name begins with a letter or digit, also a non-ASCII one ("bücher.example"): never
  // a switch ("-"), a path or a file.
  const auto first = static_cast<unsigned char>(page.front());
  if (first < 0x80 && !std::isalnum(first)) return std::nullopt;
  return "https://" + std::string(page);
}

std::string plain_wallpaper_jpeg() {
  constexpr int kWidth = 1920, kHeight = 1080;
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 3);
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = CALM_COLOR & 0xFF;
    pixels[i + 1] = (CALM_COLOR >> 8) & 0xFF;
    pixels[i + 2] = (CALM_COLOR >> 16) & 0xFF;
  }
  auto jpeg = platform::encode_jpeg(pixels, kWidth, kHeight, 90);
  return jpeg ? std::move(*jpeg) : std::string();
}

std::optional<std::string> Sessions::plain_wallpaper_file() {
  const auto path = ports_.data_folder / "focus-plain.jpg";
  std::error_code error;
  if (std::filesystem::exists(path, error)) return path.string();
  const std::string jpeg = plain_wallpaper_jpeg();
  if (jpeg.empty() || !write_file_replacing(path, jpeg)) return std::nullopt;
  return path.string();
}

Json Sessions::start_focus(const Json& request) {
  const Json* plan_value = nullptr;
  if (request.is_object()) {
    if (auto it = request.find("plan"); it != request.end()) plan_value = &*it;
  }
  std::optional<Plan> plan;
  if (plan_value && (plan_value->is_object() || plan_value->is_array())) {
    if (auto read = read_plan(*plan_value)) plan = std::move(*read);
  }
  if (!plan) return Json{{"error", "That focus plan could not be read."}};
  if (trim_white(plan->goal).empty()) return Json{{"error", "Give the goal to focus on."}};
  bool replace = false;
  if (auto it = request.find("replace"); it != request.end()) replace = *it == Json(true);

  // Two starts at once would otherwise both see no session, and the later would drop the
  // earlier one with its desktop changes undone nowhere.
  std::unique_lock<std::mutex> one_start(start_mutex_);
  // A start that comes in as the application exits would outlive the exit's give-back.
  if (closed_) return status();
  bool running = false;
  {
    auto session = FOCUS_SESSION.lock();
    running = session->has_value();
    if (running && !replace) {
      return Json{{"error", "A focus session is already on. End it first, or pass replace."},
                  {"state", focus_status(*session, now())}};
    }
  }
  if (running) (void)restore_running();

  Session s;
  s.plan = std::move(*plan);
  s.started = now();
  const std::uint64_t minutes = s.plan.minutes == 0 ? 1 : std::min(s.plan.minutes, kMaxMinutes);
  s.deadline = s.started + 60'000 * minutes;
  s.stepped = s.started;

  // Each change below is made only once its record is on disk: where none can be written (a
  // full disk), the session runs on the desktop as it is.
  s.icons = ports_.background.icons() == platform::IconView::kVisible;
  s.home = current_desktop_id();
  const bool recorded = write_start_record(s);
  if (!recorded) s.icons = false;
  if (s.icons) ports_.background.hide_icons();
  if (recorded && s.home) s.desk = make_own_desktop(s);
  // A wallpaper that cannot be copied stays up: the session runs on it and calms nothing.
  if (recorded && !s.desk) {
    if (const auto saved = ports_.background.current_wallpaper()) {
      Session calm = s;
      calm.color = ports_.background.color();
      calm.wallpaper = *saved;
      if (write_start_record(calm)) {
        s = std::move(calm);
        ports_.background.set_color(CALM_COLOR);
        if (!ports_.background.set_wallpaper("")) s.wallpaper.reset();
      }
    }
  }
  if (save(s)) {
    std::error_code error;
    std::filesystem::remove(start_file(), error);
  }
  FOCUS_SESSION.set(std::move(s));
  one_start.unlock();
  close_window(ports_.app, "focus");
  // A pill built just now has no page listening yet; its start note would be lost.
  const std::uint64_t reports = pill_reports_.load();
  if (place_pill(ports_)) await_pill_page(reports);
  // Ended meanwhile (while the page loaded, or by the exit): its summary has gone out, a start
  // note would cover it.
  if (!FOCUS_SESSION.lock()->has_value()) return status();
  return notify_focus(focus_note("started"));
}

bool Sessions::write_start_record(const Session& s, const std::vector<std::string>& making) {
  std::string text = focus_record_text(s);
  if (!making.empty()) {
    // The desktops there before a new one is asked for: whichever is not among them afterwards
    // is the one this start made, also when it was killed before it learnt the new one's id.
    auto record = parse_json(text);
    if (!record) return false;
    record->value[std::string(kMakingKey)] = making;
    text = to_json_text(record->value);
  }
  return write_file_replacing(start_file(), text).has_value();
}

void Sessions::await_pill_page(std::uint64_t reports) {
  const SteadyTime end = ports_.clock.steady_now() + kPillPageWait;
  while (pill_reports_.load() == reports && ports_.clock.steady_now() < end) {
    ports_.clock.sleep_for(Millis(20));
  }
}

std::optional<std::string> Sessions::make_own_desktop(Session& session) {
  const Plan& plan = session.plan;
  const std::string lower_goal = lower_case(plan.goal);
  desktop::ExeCache cache;
  const auto front = desktop::front_window(ports_.windows, cache);
  const auto windows = desktop::app_windows(ports_.windows, cache, false);

  std::optional<std::string> browser;
  for (const auto& w : windows) {
    if (!is_browser_exe(w.exe)) continue;
    const std::string stem = exe_stem(w.exe);
    if (!stem.empty() && lower_goal.find(stem) != std::string::npos) {
      browser = w.exe;
      break;
    }
    if (!browser) browser = w.exe;
  }
  const std::string name = focus_desktop_name(plan.goal);
  const auto wallpaper = plain_wallpaper_file();

  // Recorded before it is made, so that a run killed in between leaves no desktop behind.
  auto before = ports_.desktops.list();
  if (!before) return std::nullopt;
  std::vector<std::string> making;
  for (const auto& d : *before) making.push_back(platform::desktop_id_text(d.id));
  if (making.empty() || !write_start_record(session, making)) return std::nullopt;
  auto created = ports_.desktops.create();
  if (!created) {
    (void)write_start_record(session);  // no desktop was made
    return std::nullopt;
  }
  (void)ports_.desktops.rename(*created, name);
  const std::string id = platform::desktop_id_text(*created);
  session.desk = id;
  // Where this record cannot be written the one before still tells the new desktop.
  (void)write_start_record(session, making);
  desk_wallpaper_.set(DeskWallpaper{false, {}, 0, wallpaper.value_or("")});

  for (const auto& w : windows) {
    const bool moves = is_work_app(exe_stem(w.exe)) ||
                       ports_.ptys.holds_pty_master(w.pid).value_or(false) ||
                       (front && front->hwnd == w.hwnd &&
                        guard_verdict(w.exe, w.title, plan).kind == GuardVerdict::Kind::kAllowed);
    if (!moves) continue;
    if (auto target = desktop_by_id(id)) (void)ports_.desktops.move_window(w.hwnd, *target);
  }
  (void)switch_desktop(id);
  keep_desk_wallpaper(id);

  std::vector<std::string> pages;
  for (const auto& page : plan.pages) {
    if (auto address = page_address(page)) pages.push_back(std::move(*address));
  }
  if (browser) {
    if (!pages.empty()) {
      pages.insert(pages.begin(), "--new-window");
      (void)ports_.programs.start(*browser, pages);
    }
  } else {
    for (const auto& page : pages) (void)ports_.programs.start("xdg-open", {page});
  }
  return id;
}

}  // namespace velq::focus
