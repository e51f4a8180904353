// The focus sessions: start, end, the actions, the cover and the watcher, over the ports of the
// application's own windows, the desktop and the programs it starts.
#pragma once

#include <atomic>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "desktop/desktop.h"
#include "desktop/window_listing.h"
#include "focus/guard.h"
#include "focus/records.h"
#include "framework/app_windows.h"
#include "platform/background.h"
#include "platform/pty_probe.h"
#include "platform/virtual_desktops.h"
#include "platform/window_hiding.h"
#include "platform/window_list.h"

namespace velq::focus {

// Starts a program with arguments, without a shell, not waited for; false when it cannot start.
class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  virtual bool start(const std::string& program, const std::vector<std::string>& args) = 0;
};

struct FocusPorts {
  framework::AppWindows& app;  // our windows "focus", "pill", "cover" and the pages
  desktop::Desktop& desktop;   // pins our overlays to every desktop
  platform::WindowList& windows;
  platform::WindowHiding& hiding;
  platform::VirtualDesktops& desktops;
  platform::Background& background;
  ProgramStarter& programs;
  Clock& clock;
  std::filesystem::path data_folder;
  platform::PtyProbe& ptys;  // a window whose process holds a pseudo-terminal is a terminal's
};

// The start record's key for the desktops that were there before the session's own was made.
inline constexpr std::string_view kMakingKey = "making";

// The calm desktop colour, 0x00BBGGRR: red 38, green 36, blue 33.
inline constexpr std::uint32_t CALM_COLOR = 0x212426;

// Stems of the programs whose windows move with the user onto the session's desktop (besides
// every terminal, told by its pseudo-terminal).
inline constexpr std::string_view WORK_APPS[] = {
    "zed",     "code",      "cursor",   "claude",     "windowsterminal", "wt",      "powershell",
    "pwsh",    "cmd",       "mintty",   "devenv",     "idea64",          "pycharm64", "webstorm64",
    "rider64", "sublime_text", "notepad++", "obsidian", "figma",         "gnome-terminal-server",
    "konsole", "xterm",     "alacritty", "kitty",     "codium",          "gedit",   "kate",
    "kwrite",  "emacs",     "emacs-gtk", "emacs-lucid", "gnome-text-editor", "mousepad", "pluma",
    "xed",     "geany",     "vim.gtk3",  "featherpad"};

// The session's desktop name for a goal: "Focus: {goal}", cut at spaces to 40 characters.
std::string focus_desktop_name(std::string_view goal);
// Whether `name` is one that focus_desktop_name gives.
bool is_session_desktop_name(std::string_view name);
// The address that a plan's page is opened at: an http(s) address or "about:blank" as it is, a
// host name with a path ("docs.example.com/draft") with "https://" in front; none for anything
// else (a switch, a path, another scheme, white space), which is never handed to a program.
std::optional<std::string> page_address(std::string_view page);
// The plain wallpaper's JPEG bytes (1920 x 1080 of CALM_COLOR, quality 90, no subsampling);
// empty when the encoder fails.
std::string plain_wallpaper_jpeg();

class Sessions {
 public:
  explicit Sessions(FocusPorts ports) : ports_(std::move(ports)) {}
  // Stops the pill closers still pending; waits for those not asleep on the clock, which
  // must outlive the sessions.
  ~Sessions();
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // Records and events (any thread; none with FOCUS_SESSION held).
  std::uint64_t now();
  Json status();  // takes the session lock
  Json notify_focus(const std::optional<Json>& note);
  Json count_focus_lock();
  Result<void> save(const Session& session);  // focus.json; the caller holds the lock
  std::filesystem::path focus_file() const { return ports_.data_folder / "focus.json"; }
  // What the root showed before the session's desktop put up the plain wallpaper, kept while
  // that one is up: {"color": 0x00BBGGRR, "wallpaper": its path, or empty for the colour}.
  std::filesystem::path desk_wallpaper_file() const {
    return ports_.data_folder / "focus-desk-wallpaper.json";
  }
  // A starting session as focus.json would hold it, written before each change the start makes
  // and gone once focus.json is saved: what a run killed meanwhile left for the tidy to give back.
  std::filesystem::path start_file() const { return ports_.data_folder / "focus-start.json"; }

  // Puts a session saved by an earlier run in place of the running one.
  void resume(Session session);
  // When no session runs or starts: what a run killed before saving its session left on the
  // desktop goes back (the desktops from the start's record, the colour and wallpaper under our
  // plain ones, and the icon views and windows it hid).
  void tidy_unsaved();

  // Start and end.
  Json start_focus(const Json& request);
  Json end_focus(std::string_view reason);
  // Waits for a start in progress, then takes the running session out and gives back what it
  // changed; none when no session runs.
  std::optional<Session> restore_after_focus();
  // At the application's exit: restore_after_focus, and no start after it installs a session.
  void close_for_exit();
  void close_pill_later();

  // The dispatcher of every focus action.
  Json focus_tool(const Json& request);

  // The cover.
  Json cover_action();
  Json cover_back(const std::optional<Plan>& plan);

  // The watcher: one pass, and the thread body.
  void focus_tick(desktop::ExeCache& cache, std::uint64_t pass);
  [[noreturn]] void focus_watch();

 private:
  // restore_after_focus with the start lock held.
  std::optional<Session> restore_running();
  // The session's own desktop removed and its home made current again.
  void remove_own_desktop(const Session& s);
  // Records `s` in the start file, with the ids of the desktops there before the session's own
  // was asked for (`making`, while it is made); false when it cannot be written.
  bool write_start_record(const Session& s, const std::vector<std::string>& making = {});
  // A desktop this application gave a session's name and no session runs on: what a run that
  // could not keep its record (unreadable, never written) left; given back onto another one.
  void remove_left_session_desktops();
  // The desktop that a start killed while making it left: the only one not among `record`'s
  // desktops from before, given back onto `home` (or another one from before).
  void remove_made_desktop(std::string_view record, const std::optional<std::string>& home);
  // Sets the session's own desktop with the work apps on it; none when there is none.
  std::optional<std::string> make_own_desktop(Session& session);
  std::optional<std::string> current_desktop_id();
  std::optional<platform::DesktopId> desktop_by_id(std::string_view text);
  bool switch_desktop(std::string_view text);
  std::optional<std::string> plain_wallpaper_file();
  void keep_desk_wallpaper(const std::optional<std::string>& desk);
  void put_back_root_wallpaper();
  struct DeskWallpaper;
  void show_before(const DeskWallpaper& state);
  // What focus-desk-wallpaper.json records (its path stays empty); none when it cannot be read.
  std::optional<DeskWallpaper> read_desk_record() const;
  void open_card();
  void watch_cover(desktop::ExeCache& cache, const Session& copy);
  std::optional<CoverState> place_cover(const desktop::AppWindow& front,
                                        const GuardVerdict& verdict, bool window);
  void sweep(desktop::ExeCache& cache, const Session& copy);
  // The calm desktop put back where the user changed it, while the session is still on.
  void keep_calm();
  // Applies `change` to the running session and saves it; false when none is on any more.
  bool update(const std::function<void(Session&)>& change);

  // Waits, at most 3 s, until the pill page reports its box after `reports` reports:
  // a page that has reported listens to the focus event.
  void await_pill_page(std::uint64_t reports);

  FocusPorts ports_;
  std::atomic<std::uint64_t> pill_reports_{0};  // `rect` actions so far
  // One start at a time, from the running check to the install; never held while the main
  // thread is waited for, as the exit takes it.
  std::mutex start_mutex_;
  bool closed_ = false;  // under start_mutex_: the exit gave the desktop back, no start follows
  // The session desktop's wallpaper on the root while that desktop is current.
  struct DeskWallpaper {
    bool showing = false;
    std::string before;       // the wallpaper the root showed before; empty: its colour
    std::uint32_t color = 0;  // the root's colour before, also another program's
    std::string path;         // the plain wallpaper; empty: none
    SteadyTime retry{};       // a failed put-up is not tried again before this
    Millis wait{0};           // the wait after the last failure
  };
  Guarded<DeskWallpaper> desk_wallpaper_;
  // The pill closers, shared with their threads so that none uses the ports once stopped.
  struct Closers {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t awake = 0;  // closers not asleep on the clock
    bool stopping = false;
  };
  std::shared_ptr<Closers> closers_ = std::make_shared<Closers>();
};

}  // namespace velq::focus
