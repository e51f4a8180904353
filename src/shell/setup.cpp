// The setup routine and the run events.
#include <cstdio>
#include <random>

#include "base/files.h"
#include "base/workers.h"
#include "framework/app.h"
#include "shell/placement.h"
#include "shell/shell.h"

namespace velq::shell {
namespace {

// How often the settings of a first start that could not be saved are tried again.
constexpr Millis kSettingsRetry{60'000};

constexpr std::string_view kHubInitScript =
    "addEventListener('DOMContentLoaded', () => document.head.append(Object.assign("
    "document.createElement('style'), { textContent: '* { scrollbar-width: none; }' })));";

// The windows of the start: overlays that never take focus, on every virtual desktop.
framework::WindowSpec overlay_window(std::string_view label, std::string_view page,
                                     std::string_view title, double width, double height,
                                     bool visible) {
  framework::WindowSpec spec = overlay_spec(label, page, title, width, height, false);
  spec.visible = visible;
  spec.all_desktops = true;
  return spec;
}

// Builds an overlay window and makes it click-through; either failure fails setup.
Result<void> create_click_through(framework::AppWindows& app, const framework::WindowSpec& spec) {
  if (auto built = app.create(spec); !built) return built;
  return app.set_click_through(spec.label, true);
}

}  // namespace

Shell::Shell(ShellPorts ports) : ports_(std::move(ports)), hub_(ports_.app, ports_.services) {}
Shell::~Shell() = default;

std::string Shell::make_device_id() {
  std::random_device source;
  std::mt19937_64 generator((std::uint64_t{source()} << 32) ^ source());
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx",
                static_cast<unsigned long long>(generator()),
                static_cast<unsigned long long>(generator()));
  return text;
}

Result<void> Shell::setup_app() {
  framework::AppWindows& app = ports_.app;
  // 1-2. Settings; a first start makes the device id and writes the file, keeping an unreadable
  // one beside it. A data folder that takes no file (full, read-only) does not stop the start:
  // the hub says so, and the save is tried again until it is done.
  bool unreadable = false;
  Settings settings = load_settings_file(ports_.settings_file, &unreadable);
  const bool first_start = settings.device.empty();
  if (first_start) settings.device = make_device_id();
  store_ = std::make_unique<SettingsStore>(ports_.settings_file, settings);
  if (first_start && !store_->save_first(unreadable)) {
    start_detached([this] {
      while (store_->unsaved()) {
        ports_.clock.sleep_for(kSettingsRetry);
        if (!store_->unsaved()) break;
        (void)store_->update([](Settings&) {},
                             [this](const Settings& s) { send_settings_event(s); });
      }
    });
  }
  // 3-5. Shortcuts, the key-event channel and the keyboard hook.
  ports_.keys.set_shortcuts(shortcut_list(in_effect(settings)));
  auto [key_sender, key_receiver] = Channel<dictation::KeyEvent>::make();
  KEY_EVENTS.set(key_sender);
  start_detached([&keys = ports_.keys, sender = std::move(key_sender)] { keys.run(sender); });

  // 6. The main state.
  velq_ = std::make_unique<Velq>(*store_);
  velq_->dictation.lock()->started = ports_.clock.steady_now();
  overlays_ = std::make_unique<Overlays>(app, *store_, ports_.clock);
  Overlays& overlays = *overlays_;
  dictation_ = std::make_unique<DictationControl>(dictation::DictationParts{
      .records = *velq_,
      .desktop = ports_.desktop,
      .keys = ports_.keys,
      .microphones = ports_.microphones,
      .paster = ports_.paster,
      .clock = ports_.clock,
      .start_thread = [](std::function<void()> body) { start_detached(std::move(body)); },
      .microphone = [&velq = *velq_] { return velq.settings.get().microphone; },
      .place_bar = [&overlays] { overlays.place_bar(); },
      .show_tasks_window = [&overlays](bool shown) { overlays.show_tasks_window(shown); },
      .show_hub = [this] { hub_.show(); },
  });
  hover_ = std::make_unique<HoverTracker>(app, *velq_);

  // 7. Start at login on the first start; the hub shows then or while signed out.
  bool hub_visible = true;
  if (first_start) {
    (void)ports_.services.autostart_enable();
  } else {
    hub_visible = !ports_.auth.has_refresh_token();
  }

  // 8. The hub.
  framework::WindowSpec hub;
  hub.label = "hub";
  hub.page = "index.html";
  hub.title = "Velquor Ziduviz";
  hub.width = 1280;
  hub.height = 820;
  hub.min_width = 860;
  hub.min_height = 560;
  hub.visible = hub_visible;
  hub.background = "#F9F6F2";
  hub.init_script = kHubInitScript;
  hub.on_page_load = [this](const std::string& url) { hub_.on_page_load(url); };
  hub.on_navigation = [this](const std::string& url) { return hub_.hub_navigation_hook(url); };
  hub.on_close_request = [this] { return hub_.on_close_request(); };
  if (auto built = app.create(hub); !built) return built;

  // Our windows follow the monitors: work areas by the desktop's rule (each dock's struts per
  // monitor), and the bar, the tasks and the pill placed again when monitors or work areas change.
  app.follow_monitors([&desktop = ports_.desktop] { return desktop.monitor_areas(); },
                      [this] { place_overlays_again(); });

  // 9-10. The bar on its edge, and the hover tracker.
  if (auto built = create_click_through(
          app, overlay_window("bar", "bar.html", "Velquor Ziduviz bar", 360, 190, true));
      !built) {
    return built;
  }
  overlays_->place_bar();
  start_detached([this] { hover_->run(ports_.clock); });

  // 11. The tray.
  if (!ports_.services.has_default_icon()) {
    return unexpected(std::string(framework::kNoIconError));
  }
  framework::TrayOptions tray;
  tray.id = "velq";
  tray.tooltip = "Velquor Ziduviz";
  tray.items = {{"open", "Open Velquor Ziduviz"}, {"quit", "Quit"}};
  tray.on_menu = [this](const std::string& id) { hub_.tray_menu_event(id); };
  tray.on_left_release = [this] { hub_.tray_icon_left_click(); };
  tray.on_shown = [this](bool shown) { hub_.tray_shown(shown); };
  if (auto built = ports_.services.create_tray(std::move(tray)); !built) return built;

  // 12. The buddy, kept out of the agents' screenshots by the screenshot tool itself (X11 has no
  // capture exclusion), and its follower.
  if (auto built = create_click_through(
          app, overlay_window("buddy", "buddy.html", "Velq buddy", 340, 132, true));
      !built) {
    return built;
  }
  if (auto native = app.native_window("buddy")) {
    start_detached([&desktop = ports_.desktop, buddy = *native] { desktop.buddy_follow(buddy); });
  }

  // 13. The outline, hidden, and its follower. No window manager places it: it lies exactly
  // over its target, also where that reaches past the screen's edge.
  framework::WindowSpec outline =
      overlay_window("outline", "outline.html", "Velq outline", 400, 300, false);
  outline.unmanaged = true;
  if (auto built = create_click_through(app, outline); !built) return built;
  start_detached([&desktop = ports_.desktop] { desktop.outline_follow(); });

  // 14. A focus session left by an earlier run: resumed, or ended when its time is up.
  if (auto text = read_regular_file(ports_.focus_file, kRecordFileLimit)) {
    if (auto deadline = ports_.focus.resume_saved(*text)) {
      if (ports_.clock.wall_ms() < *deadline) {
        ports_.focus.place_pill();
      } else {
        ports_.focus.end_focus("time");
      }
    }
  }

  // 15-19. The focus watcher, pinning, the agent-desktop watcher, the update task and the
  // push-to-talk loop.
  start_detached([&focus = ports_.focus] { focus.focus_watch(); });
  desktop::pin_overlay_windows(app, ports_.desktop);
  start_detached([&desktop = ports_.desktop] { desktop.ziduviz_watch(); });
  if (start_update_) start_update_();
  auto receiver = std::make_shared<Channel<dictation::KeyEvent>::Receiver>(std::move(key_receiver));
  start_detached([this, receiver] { dictation_->run_push_to_talk(std::move(*receiver)); });
  return {};
}

void Shell::handle_exit() { ports_.focus.restore_after_focus(); }

void Shell::place_overlays_again() {
  framework::AppWindows& app = ports_.app;
  overlays_->place_bar();
  if (app.is_visible("tasks").value_or(false)) overlays_->show_tasks_window(true);
  if (app.is_visible("pill").value_or(false)) ports_.focus.place_pill();
}

}  // namespace velq::shell
