// The AppHost over the web-view framework's App.
#pragma once

#include <memory>
#include <string>

#include "framework/app.h"
#include "shell/app_host.h"

namespace velq::shell {

class FrameworkHost final : public AppHost {
 public:
  // Main thread, at setup, before any other call.
  void attach(framework::App& app) { app_ = &app; }
  framework::App& app() { return *app_; }

  bool window_exists(std::string_view label) override;
  Result<void> create_window(const WindowSpec& spec) override;
  Result<void> set_click_through(std::string_view label, bool on) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void set_focus(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) override;
  void set_size(std::string_view label, std::uint32_t width, std::uint32_t height) override;
  void set_outer_position(std::string_view label, std::int32_t x, std::int32_t y) override;
  std::optional<PointI> outer_position(std::string_view label) override;
  std::optional<PointI> inner_position(std::string_view label) override;
  std::optional<NativeWindow> native_window(std::string_view label) override;
  std::optional<std::string> current_url(std::string_view label) override;
  void navigate(std::string_view label, const std::string& url) override;
  void eval(std::string_view label, const std::string& script) override;
  void emit_to(std::string_view label, std::string_view event,
               const std::string& payload_json) override;
  void emit_all(std::string_view event, const std::string& payload_json) override;
  std::optional<PointF> cursor_position() override;
  std::optional<Monitor> monitor_at(PointF point) override;
  std::optional<Monitor> primary_monitor() override;
  void spawn(std::function<void()> task) override;
  void start_thread(std::function<void()> body) override;
  bool has_default_icon() override;
  Result<void> create_tray(const TraySpec& spec) override;
  Result<void> enable_autostart() override;
  std::optional<std::string> pick_folder_dialog(const std::string& title) override;
  void exit(int code) override;

  // Hides the buddy while `copy` runs, so no screenshot shows it. Worker thread.
  void without_buddy(const std::function<void()>& copy);

 private:
  std::shared_ptr<framework::Window> window(std::string_view label);
  framework::App* app_ = nullptr;
};

}  // namespace velq::shell
