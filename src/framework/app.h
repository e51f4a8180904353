// The web-view application: one GTK main thread with the windows, the page bridge, the tray,
// single instance, start at login and the folder picker. Built with AppBuilder; the application
// code reaches it through App (an interface, so logic can be tested against a fake).
//
//   AppBuilder builder;
//   builder.info({"Velquor Ziduviz", "1.15.2", "com.velquor.dictation"})
//       .single_instance([](App& app, auto, auto) { /* show the hub */ })
//       .assets(Assets{embedded_pages()})
//       .grants(grants)                      // every command name needs a grant
//       .command_handler([](CallPtr call) { ...; return known; })
//       .setup([](App& app) -> Result<void> { /* windows, tray, threads */ return {}; });
//   for (auto& png : decompress_all(embedded_icons())) builder.icon_png(std::move(png));
//   return builder.run(argc, argv, [](App& app, RunEvent e) { /* kExit: restore */ });
//
// Pages import /__velq__/bridge.js (or web/src/lib/bridge.js through the page build).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "framework/app_windows.h"
#include "framework/assets.h"
#include "framework/call.h"
#include "framework/grants.h"
#include "framework/window.h"

namespace velq::framework {

// This framework's own version.
inline constexpr std::string_view kFrameworkVersion = "1.0.0";

// The application's identity.
struct AppInfo {
  std::string name = "Velquor Ziduviz";
  std::string version = "0.0.0";
  std::string identifier = "com.velquor.dictation";  // names the single-instance socket, the
                                                     // autostart entry and the data folders
  // The windows' WM_CLASS (instance, class): the program name whatever the executable is called
  // (a menu entry's StartupWMClass names the class).
  std::string program = "velq-ziduviz";
  std::string window_class = "Velq-ziduviz";
};

// The events of the loop, in order: ready once (after setup), exit requested for each request,
// exit once as the last event before the windows close.
enum class RunEvent { kReady, kExitRequested, kExit };

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  std::string id = "tray";
  std::string tooltip;
  std::vector<TrayItem> items;  // the menu; it opens on a right click only
  // Main thread. A menu item was chosen (its id).
  std::function<void(const std::string& id)> on_menu;
  // Main thread. The left mouse button was released over the icon.
  std::function<void()> on_left_release;
  // Main thread. Whether a panel or a system tray shows the icon: told when the tray is made and
  // again on each change.
  std::function<void(bool shown)> on_shown;
};

// The text of the setup error when no default window icon can be read.
inline constexpr std::string_view kNoIconError = "Velquor Ziduviz has no icon.";

// What the application offers besides its windows: the tray, start at login, the folder picker
// and the end. The shell's part of App, so tests can fake it alone.
class AppServices {
 public:
  virtual ~AppServices() = default;
  // Main thread. The tray icon with the default window icon. Fails when no icon can be read.
  virtual Result<void> create_tray(TrayOptions options) = 0;
  // Any thread. Start at login.
  virtual Result<void> autostart_enable() = 0;
  // Any thread. Opens the folder picker on the main thread; `done` is called once on the main
  // thread with the chosen folder, or none when the person cancelled (also, on the calling
  // thread, when the loop has already ended).
  virtual void pick_folder(std::string title, std::optional<std::filesystem::path> start,
                           std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  // Whether a default window icon could be read (setup fails with kNoIconError otherwise).
  virtual bool has_default_icon() const = 0;
  // Any thread. Ends the loop: the run-event callback sees kExitRequested and kExit, the windows
  // close and AppBuilder::run returns `status`.
  virtual void exit(int status) = 0;
};

class App : public AppServices {
 public:
  virtual const AppInfo& info() const = 0;

  // --- main thread -----------------------------------------------------------------------
  // Any thread. Runs `task` later on the main thread, in posting order; never inline, never
  // waits for it. Tasks posted after exit are dropped.
  virtual void post(std::function<void()> task) = 0;
  // Any thread. Runs `task` on the main thread and waits for it to finish (inline when called
  // on the main thread). The caller must hold no lock that the main thread may take. False when
  // the loop has ended and the task did not run.
  virtual bool run_on_main(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;

  // --- windows ---------------------------------------------------------------------------
  // Any thread, never waits. Creates the window (on the main thread at once, from other threads
  // posted, so requests made on the handle meanwhile act after it is built). Fails with "a window
  // with the label `{}` already exists" when the label is taken.
  virtual Result<std::shared_ptr<Window>> create_window(WindowOptions options) = 0;
  // Any thread. The window with this label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Any thread. The same windows by label, for the application's code.
  virtual AppWindows& windows() = 0;

  // --- screen ----------------------------------------------------------------------------
  // Any thread. Monitors as the main thread last saw them (refreshed when they change).
  virtual std::vector<NamedMonitor> monitors() const = 0;
  virtual std::optional<NamedMonitor> primary_monitor() const = 0;
  virtual std::optional<NamedMonitor> monitor_from_point(double x, double y) const = 0;
  // Any thread. The pointer position in physical pixels, read from the display.
  virtual std::optional<Point> cursor_position() const = 0;
  // Main thread, before the pointer is first read. From now on cursor_position is what
  // `position` gives, for a desktop whose X11 pointer stands still over windows that are not
  // X11 ones (a Wayland session's native windows); an empty function gives the display's back.
  virtual void follow_pointer(std::function<std::optional<Point>()> position) {
    static_cast<void>(position);
  }
  // Main thread. From now on each monitor's work area is the one `work_areas` gives for the
  // monitor with the same rectangle (physical pixels; the desktop's rule, docks left out) instead
  // of GDK's, and `changed` runs on the main thread after each look that finds the monitors or
  // their work areas changed. Looks happen on GDK's monitor signals and every second.
  virtual void follow_monitors(std::function<std::vector<Monitor>()> work_areas,
                               std::function<void()> changed) = 0;

  // --- pages -----------------------------------------------------------------------------
  // Any thread. An event to every page, or to the page of the window `label`. The pages'
  // listeners get `payload` (bridge.js listen/once).
  virtual void emit(std::string event, Json payload) = 0;
  virtual void emit_to(std::string label, std::string event, Json payload) = 0;
  // The same with a payload already written as JSON text (a record that keeps its own key
  // order). The text must be one valid JSON value.
  virtual void emit_text(std::string event, std::string payload_json) = 0;
  virtual void emit_to_text(std::string label, std::string event, std::string payload_json) = 0;

  // --- services (the rest are AppServices) ------------------------------------------------
  // Main thread. Takes the tray icon away (nothing when there is none).
  virtual void remove_tray() = 0;
  virtual Result<void> autostart_disable() = 0;
  virtual Result<bool> autostart_is_enabled() = 0;
};

// Builds and runs the application. Main thread.
class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(const AppBuilder&) = delete;
  AppBuilder& operator=(const AppBuilder&) = delete;

  AppBuilder& info(AppInfo info);
  // A further launch while one runs ends at once with status 0 and the running one gets this
  // callback (main thread) with the launch's arguments and working folder. Without it, no
  // single-instance check is made.
  AppBuilder& single_instance(
      std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second);
  // Main thread, once, when the loop is ready and before any page is served. An error ends
  // start-up: its text goes to standard error and run() returns 101.
  AppBuilder& setup(std::function<Result<void>(App&)> setup);
  // Every page call passes the gate first: a name that no grant names is answered "Command {}
  // not found" and a granted name called by a page the grants do not cover "Command {} not
  // allowed by ACL", both without reaching the handler. So every command needs a grant.
  AppBuilder& command_handler(CommandHandler handler);
  AppBuilder& grants(Grants grants);
  AppBuilder& assets(Assets assets);
  // PNG bytes of the default window icon (the first that decodes wins).
  AppBuilder& icon_png(std::string png);
  // The web view's data folder (default: local data folder + "/webview").
  AppBuilder& web_data_dir(std::filesystem::path dir);
  // The program an autostart entry starts (default: this executable).
  AppBuilder& autostart_program(std::filesystem::path program);

  // Runs the application until exit; once per process. `on_event` sees every run event on the
  // main thread. The App stays valid after run returns (later requests are dropped), so threads
  // that are never joined may go on holding it.
  // Answers the exit status (0 for a further launch handed to the running instance, 101 for a
  // failed start-up).
  int run(int argc, char** argv, std::function<void(App&, RunEvent)> on_event = {});

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Environment variables read by the framework.
inline constexpr const char* kAutomationEnv = "VELQ_AUTOMATION";  // "1": WebDriver automation
inline constexpr const char* kAutomationWindowEnv = "VELQ_AUTOMATION_WINDOW";  // label it drives

}  // namespace velq::framework
