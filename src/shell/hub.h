// The hub window's hooks, bringing it to the front, and the tray's handlers.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/app_windows.h"
#include "shell/velq.h"

namespace velq::shell {

// Unminimises, shows and focuses the hub when it exists. Any thread.
void show_hub(framework::AppWindows& app);

// The navigation rule alone: false for a URL whose path, without query and fragment and with
// every trailing "/" removed, is exactly "/login" or "/signup".
bool hub_navigation_allowed(std::string_view url);

class Hub {
 public:
  Hub(framework::AppWindows& app, framework::AppServices& services)
      : app_(app), services_(services) {}

  // Page-load handler: the first URL becomes hub_home. A page of ours draws the hub's title bar;
  // any other page (the cloud's) gets the window manager's frame, so the hub can still be
  // moved, minimised and closed. Main thread.
  void on_page_load(const std::string& url);
  // Navigation handler: refuses the cloud's own sign-in pages and sends the hub home from a
  // short-lived thread.
  bool hub_navigation_hook(const std::string& url);
  // Close request: hides the hub instead, remembering where it was; answers true (the close is
  // cancelled).
  bool on_close_request();
  // show_hub, at the place the hub was hidden from (a window manager places a window shown again
  // anew). Any thread.
  void show();
  void tray_menu_event(const std::string& id);
  void tray_icon_left_click() { show(); }
  // Main thread. Whether the tray icon is on screen; the hub's page hears each change (the
  // `tray` event with true or false) and offers the tray's items itself while it is not.
  void tray_shown(bool shown);
  // Any thread. Whether the tray icon was on screen when last told (true until told).
  bool tray_on_screen() const { return tray_shown_.load(); }
  std::optional<std::string> home() const { return home_.get(); }

 private:
  void return_hub_home();
  framework::AppWindows& app_;
  framework::AppServices& services_;
  OnceText home_;
  std::atomic<bool> tray_shown_{true};
  std::optional<bool> framed_;  // main thread
  std::mutex place_mutex_;
  std::optional<Point> hidden_at_;  // under place_mutex_
};

}  // namespace velq::shell
