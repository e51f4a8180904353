// The application shell: the setup routine, the command handler with the 28 commands, the run
// events, and the parts they share. Everything outside reaches it through its ports, so it runs
// the same over the real framework and over fakes.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "desktop/desktop.h"
#include "dictation/dictation.h"
#include "focus/focus.h"
#include "framework/app.h"
#include "framework/app_windows.h"
#include "shell/hover.h"
#include "shell/hub.h"
#include "shell/placement.h"
#include "shell/ports.h"
#include "shell/settings.h"
#include "shell/velq.h"

namespace velq::shell {

struct ShellPorts {
  framework::AppWindows& app;        // our windows and their pages
  framework::AppServices& services;  // tray, start at login, folder picker, the end
  desktop::Desktop& desktop;
  dictation::KeyboardHook& keys;
  dictation::Microphones& microphones;
  dictation::Paster& paster;
  focus::Focus& focus;
  AuthPort& auth;
  ToolsPort& tools;
  UrlOpener& urls;
  Clock& clock;
  std::filesystem::path settings_file;  // settings.json in the data folder
  std::filesystem::path focus_file;     // focus.json in the data folder
  // One sentence the hub says while this desktop's set-up is not finished; empty when it is.
  std::string desktop_note = {};
  // Whether the keyboard source reports a chord of modifier keys alone (settings_in_effect).
  bool modifier_chords = true;
};

// One call of a page, as the framework hands it over.
struct CommandCall {
  std::string name;
  // The parsed body and its duplicate keys; null for a raw byte body. `owner` keeps both alive
  // for as long as the call is held (a task takes it along).
  const Json* json = nullptr;
  const DuplicateKeys* duplicates = nullptr;
  std::shared_ptr<const void> owner;
  // The page channel that a "__CHANNEL__:N" text names, bound to the calling page, or the
  // invalid-channel error.
  std::function<Result<std::shared_ptr<PageChannel>>(const std::string& text)> channel;
  // Answers the call exactly once: the answer's compact JSON text, or the error text.
  std::function<void(Result<std::string>)> respond;
};

class Shell {
 public:
  explicit Shell(ShellPorts ports);
  ~Shell();

  // Main thread, once, when the event loop is ready. An error makes start-up fail.
  Result<void> setup_app();
  // Main thread. True for the 28 command names, after answering the call or starting its task;
  // false (and the call untouched) for any other name.
  bool handle_command(CommandCall& call);
  // Main thread: the loop's exit event.
  void handle_exit();
  // Main thread: a further launch of the program.
  void second_instance() { hub_.show(); }

  // The update task's start, run by setup on the async runtime just before the push-to-talk
  // loop; none: no update task.
  void set_update_starter(std::function<void()> start) { start_update_ = std::move(start); }

  Velq& velq() { return *velq_; }
  SettingsStore& settings() { return *store_; }
  Hub& hub() { return hub_; }
  Overlays& overlays() { return *overlays_; }
  DictationControl& dictation() { return *dictation_; }
  HoverTracker& hover() { return *hover_; }

  // The device id: two random 64-bit values as 16 lowercase hex digits each.
  static std::string make_device_id();

 private:
  class Commands;
  friend const std::vector<std::string>& app_commands();
  // The pick_folder task's body: the new ZiduvizStatus text, null, or the save's error text.
  Result<std::string> pick_folder_body(const std::optional<std::string>& folder);
  // The event and the settings answer carry the settings in effect (the chord in force).
  void send_settings_event(const Settings& settings);
  Settings in_effect(const Settings& settings) const {
    return settings_in_effect(settings, ports_.modifier_chords);
  }
  // Main thread: the bar, and the tasks and pill when shown, on the monitors as they are now.
  void place_overlays_again();

  ShellPorts ports_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<Velq> velq_;
  std::unique_ptr<Overlays> overlays_;
  std::unique_ptr<DictationControl> dictation_;
  std::unique_ptr<HoverTracker> hover_;
  Hub hub_;
  std::function<void()> start_update_;
  bool keyring_note_shown_ = false;  // main thread: the hub was shown for a locked keyring
};

}  // namespace velq::shell
