// A desktop of fakes for the act steps: windows, keys that a made-up browser in front reacts to,
// a program starter that records its starts, and a clock that moves by the time slept.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "desktop/act_steps.h"
#include "desktop/keyboard.h"
#include "desktop/program_start.h"
#include "desktop/sites.h"
#include "desktop/window_actions.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_pty_probe.h"
#include "fakes/fake_window_list.h"
#include "fakes/stepping_clock.h"

namespace velq::desktop::testing {

class FakeStarter final : public ProgramStarter {
 public:
  std::vector<std::string> starts;  // "target [arg] [arg]"
  bool ok = true;
  std::function<void(const std::string& target, const std::vector<std::string>& args)> on_start;

  bool cmd_start(const std::string& target, const std::vector<std::string>& args) override {
    std::string line = target;
    for (const auto& a : args) line += " [" + a + "]";
    starts.push_back(line);
    if (ok && on_start) on_start(target, args);
    return ok;
  }
};

// Records key combinations ("esc", "ctrl+l") and typed text ("type:abc"). The window in front
// acts as a browser: ctrl+l and alt+d focus its address bar (each unless switched off), typed
// text goes into the bar, Return shows "<host> - Fake" as its title (unless titles are frozen),
// F11 toggles full screen and ctrl+t opens "New Tab - Fake".
class BrowserKeys final : public platform::Input {
 public:
  explicit BrowserKeys(fakes::FakeWindowList& windows) : windows_(windows) {}

  std::vector<std::string> log;
  std::function<void(const std::string& combo)> after_key;  // runs after each combination
  bool ctrl_l_works = true;
  bool alt_d_works = true;
  bool titles_change = true;

  std::optional<std::string> send(std::span<const platform::KeyStroke> strokes,
                                  const std::function<void(const platform::KeyStroke&)>& after_each,
                                  const std::function<bool()>& = {}) override {
    for (const auto& s : strokes) {
      if (s.text) {
        if (log.empty() || !log.back().starts_with("type:")) log.push_back("type:");
        append_utf8(log.back(), s.text);
        if (bar_) append_utf8(typed_, s.text);
      } else if (is_modifier(s.key)) {
        if (s.down) held_.insert(s.key); else held_.erase(s.key);
      } else if (s.down) {
        press(s.key);
      }
      after_each(s);
    }
    return std::nullopt;
  }
  std::uint64_t focused_window() override { return 0; }
  std::optional<platform::PointerPoint> pointer_position() override { return std::nullopt; }
  bool move_pointer(int, int) override { return true; }
  void pointer_button(int, bool) override {}
  bool modifier_held() override { return !held_.empty(); }
  void tap_unbound_key() override {}

 private:
  static bool is_modifier(platform::VirtualKey key) { return key >= 16 && key <= 18; }

  void press(platform::VirtualKey key) {
    std::string combo;
    if (held_.count(17)) combo += "ctrl+";
    if (held_.count(18)) combo += "alt+";
    if (held_.count(16)) combo += "shift+";
    const std::map<platform::VirtualKey, std::string> names = {
        {27, "esc"}, {13, "enter"}, {122, "f11"}, {9, "tab"}};
    auto named = names.find(key);
    combo += named != names.end() ? named->second : std::string(1, static_cast<char>(key + 32));
    log.push_back(combo);
    react(combo);
    if (after_key) after_key(combo);
  }

  void react(const std::string& combo) {
    const WindowId front = windows_.foreground();
    if (!front) return;
    auto& window = windows_.at(front);
    if ((combo == "ctrl+l" && ctrl_l_works) || (combo == "alt+d" && alt_d_works)) {
      bar_ = true;
      typed_.clear();
    } else if (combo == "esc") {
      bar_ = false;
    } else if (combo == "enter" && bar_) {
      bar_ = false;
      std::string host = typed_.substr(typed_.find("://") == std::string::npos ? 0 : typed_.find("://") + 3);
      host = host.substr(0, host.find('/'));
      if (titles_change) window.title = host + " - Fake";
    } else if (combo == "f11") {
      window.state.full_screen = !window.state.full_screen;
    } else if (combo == "ctrl+t") {
      window.title = "New Tab - Fake";
    }
  }

  fakes::FakeWindowList& windows_;
  std::set<platform::VirtualKey> held_;
  bool bar_ = false;
  std::string typed_;
};

// Window ids and pids of the seeded desktop.
inline constexpr WindowId kBrowser = 100;
inline constexpr std::uint32_t kBrowserPid = 10;
inline constexpr const char* kBrowserExe = "/usr/lib/chromium/chromium";
inline constexpr WindowId kEditor = 200;
inline constexpr std::uint32_t kEditorPid = 20;

struct ActDesk {
  ActDesk() { windows.focus_follows_front = true; }

  fakes::FakeWindowList windows;
  BrowserKeys keys{windows};
  fakes::FakeClipboard clipboard;
  fakes::SteppingClock clock;
  ClipboardPastes pastes{clipboard, clock, [](std::function<void()>) {}};
  fakes::FakePtyProbe ptys;
  TextRoutes routes{windows, ptys};
  Keyboard keyboard{windows, keys, pastes, routes, clock};
  WindowActions actions{windows, keyboard, clock};
  FakeStarter starter;
  SiteResolver sites{[] { return nullptr; }, "https://www.search.test", "https://cloud.test"};
  std::vector<std::filesystem::path> folders;
  ActStepDeps deps{windows, keyboard, actions, clock, starter, sites, [this] { return folders; }};
  ExeCache cache;
  std::vector<PageCheck> checks;

  void add(WindowId id, std::uint32_t pid, std::string exe, std::string title) {
    windows.add(id, {.pid = pid, .title = std::move(title), .frame = {10, 10, 800, 600}});
    windows.set_image(pid, std::move(exe));
  }
  void add_browser(std::string title = "Start - Fake") {
    add(kBrowser, kBrowserPid, kBrowserExe, std::move(title));
  }
  void add_editor() { add(kEditor, kEditorPid, "/usr/bin/gedit", "notes.txt - gedit"); }
};

}  // namespace velq::desktop::testing
