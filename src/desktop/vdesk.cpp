#include "desktop/vdesk.h"

#include <algorithm>
#include <limits>

#include "base/hex.h"
#include "platform/process.h"

namespace velq::desktop {
namespace {

constexpr std::size_t kMostPids = 256;

std::optional<std::int64_t> window_handle(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

StartTimeReader proc_start_times() {
  return [](std::uint32_t pid) { return platform::process_start_time(pid); };
}

void TrackedPids::add(const Json& pids) {
  if (!pids.is_array()) return;
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& item : pids) {
    std::uint32_t pid = 0;
    if (item.is_number_unsigned()) {
      pid = static_cast<std::uint32_t>(item.get<std::uint64_t>());
    } else if (item.is_number_integer() && item.get<std::int64_t>() >= 0) {
      pid = static_cast<std::uint32_t>(item.get<std::int64_t>());
    } else {
      continue;
    }
    const auto start = start_times_(pid);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.pid == pid; });
    if (it != entries_.end()) {
      it->start = start;
    } else {
      entries_.push_back({pid, start});
    }
  }
  if (entries_.size() > kMostPids) {
    entries_.erase(entries_.begin(), entries_.end() - kMostPids);
  }
}

std::vector<std::uint32_t> TrackedPids::pids() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::uint32_t> out;
  for (const auto& e : entries_) out.push_back(e.pid);
  return out;
}

std::size_t TrackedPids::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return entries_.size();
}

bool TrackedPids::matches(std::uint32_t pid) const {
  std::optional<std::uint64_t> kept;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.pid == pid; });
    if (it == entries_.end()) return false;
    kept = it->start;
  }
  const auto now = start_times_(pid);
  return kept && now && *kept == *now;
}

std::optional<DesktopId> parse_ziduviz_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.size() > 32) return std::nullopt;
  DesktopId id;
  std::size_t nibble = 32 - text.size();  // position of the first digit among 32
  for (char c : text) {
    const int v = hex_digit(c);
    if (v < 0) return std::nullopt;
    id.bytes[nibble / 2] |= static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : v);
    ++nibble;
  }
  return id;
}

Ziduvizs::Ziduvizs(platform::VirtualDesktops& desktops, AgentWindowPort& windows,
                   StartTimeReader start_times, Clock& clock)
    : desktops_(desktops), windows_(windows), clock_(clock), tracked_(std::move(start_times)) {}

std::optional<DesktopId> Ziduvizs::find_agent_ziduviz() {
  auto list = desktops_.list();
  if (!list) return std::nullopt;
  for (const auto& d : *list) {
    if (d.name == kAgentZiduvizName) return d.id;
  }
  return std::nullopt;
}

std::optional<DesktopId> Ziduvizs::agent_ziduviz() {
  std::lock_guard<std::mutex> hold(agent_mutex_);
  auto list = desktops_.list();
  if (!list) return std::nullopt;
  for (const auto& d : *list) {
    if (d.name == kAgentZiduvizName) return d.id;
  }
  std::optional<DesktopId> desk;
  if (unnamed_ && std::any_of(list->begin(), list->end(),
                              [&](const auto& d) { return d.id == *unnamed_; })) {
    desk = unnamed_;
  } else {
    // A manager that makes no desktops (found on the first try) is not asked again.
    if (!desktops_.makes_desktops()) return std::nullopt;
    auto made = desktops_.create();
    if (!made) return std::nullopt;
    desk = *made;
  }
  if (!desktops_.rename(*desk, std::string(kAgentZiduvizName))) {
    unnamed_ = desk;
    return std::nullopt;
  }
  unnamed_.reset();
  return desk;
}

std::string Ziduvizs::ziduviz_id_text(const DesktopId& desktop) {
  return platform::desktop_id_text(desktop);
}

std::optional<DesktopId> Ziduvizs::ziduviz_by_id(std::string_view text) {
  const auto wanted = parse_ziduviz_id(text);
  if (!wanted) return std::nullopt;
  auto list = desktops_.list();
  if (!list) return std::nullopt;
  for (const auto& d : *list) {
    if (d.id == *wanted) return d.id;
  }
  return std::nullopt;
}

bool Ziduvizs::switch_ziduviz(std::string_view text) {
  const auto desk = ziduviz_by_id(text);
  return desk && desktops_.switch_to(*desk).has_value();
}

std::optional<std::string> Ziduvizs::current_ziduviz_id() {
  auto current = desktops_.current();
  if (!current) return std::nullopt;
  return ziduviz_id_text(*current);
}

std::vector<AgentWindowPort::Window> Ziduvizs::tracked_windows(bool include_cloaked) {
  if (tracked_.size() == 0) return {};
  std::vector<AgentWindowPort::Window> out;
  for (const auto& w : windows_.app_windows(include_cloaked)) {
    if (tracked_.matches(w.pid)) out.push_back(w);
  }
  return out;
}

std::uint64_t Ziduvizs::gather_agent_windows() {
  const auto windows = tracked_windows(false);
  if (windows.empty()) return 0;
  const auto desk = agent_ziduviz();
  if (!desk) return 0;
  std::uint64_t moved = 0;
  for (const auto& w : windows) {
    if (!desktops_.move_window(w.handle, *desk)) continue;
    ++moved;
    // A window parked far off screen (minimised the Windows way) comes back into view.
    if (auto x = windows_.frame_x(w.handle); x && *x < -19999) {
      (void)windows_.move_window(w.handle, 40, 40);
    }
  }
  return moved;
}

void Ziduvizs::pin(const std::vector<NativeWindow>& windows) {
  for (NativeWindow w : windows) (void)desktops_.pin(w);
}

void Ziduvizs::watch_pass() {
  if (agents_shown_.load()) return;
  if (tracked_.size() != 0) (void)gather_agent_windows();
}

void Ziduvizs::watch() {
  for (;;) {
    clock_.sleep_for(Millis(400));
    watch_pass();
  }
}

Json Ziduvizs::status() {
  Json names = Json::array();
  if (auto list = desktops_.list()) {
    for (const auto& d : *list) names.push_back(d.name);
  }
  return Json{{"agent", kAgentZiduvizName},
              {"desktops", names},
              {"shown", agents_shown_.load()},
              {"supported", desktops_.count().has_value() && desktops_.makes_desktops()}};
}

Json Ziduvizs::show() {
  agents_shown_.store(true);
  auto current = desktops_.current();
  if (!current) return Json{{"done", true}, {"shown", 0}};
  const auto windows = tracked_windows(true);
  for (const auto& w : windows) {
    (void)desktops_.move_window(w.handle, *current);
    (void)windows_.move_window(w.handle, 80, 80);
  }
  if (!windows.empty()) windows_.set_foreground(windows.front().handle);
  return Json{{"done", true}, {"shown", windows.size()}};
}

Json Ziduvizs::desktops_tool(const Json& args, const Json& unknown) {
  const auto member = [&](const char* key) -> const Json* {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
  };
  const Json* action_value = member("action");
  const std::string action = action_value && action_value->is_string()
                                 ? action_value->get<std::string>()
                                 : std::string("status");
  if (const Json* pids = member("pids")) tracked_.add(*pids);

  if (action == "status") return status();
  if (action == "away") {
    agents_shown_.store(false);
    const auto moved = gather_agent_windows();
    return Json{{"ziduviz", kAgentZiduvizName}, {"done", true}, {"moved", moved}};
  }
  if (action == "show") return show();
  if (action == "keep" || action == "give") {
    const Json* window = member("window");
    const auto handle = window ? window_handle(*window) : std::nullopt;
    if (!handle) return Json{{"error", "Say which window."}};
    const bool keep = action == "keep";
    std::optional<DesktopId> target;
    if (keep) {
      target = agent_ziduviz();
    } else if (auto current = desktops_.current()) {
      target = *current;
    }
    const auto native = static_cast<NativeWindow>(*handle);
    const bool done = target && desktops_.move_window(native, *target).has_value();
    if (done && !keep) windows_.set_foreground(native);
    return Json{{"ziduviz", keep ? std::string(kAgentZiduvizName) : std::string("yours")},
                {"done", done}};
  }
  return unknown;
}

}  // namespace velq::desktop
