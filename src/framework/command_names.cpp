#include "framework/command_names.h"

#include <array>

namespace velq::framework {

namespace {

constexpr std::string_view kApp[] = {"name",
                                     "version",
                                     "identifier",
                                     "framework_version",
                                     "bundle_type",
                                     "register_listener",
                                     "remove_listener",
                                     "supports_multiple_windows"};
constexpr std::string_view kAutostart[] = {"enable", "disable", "is_enabled"};
constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImage[] = {"new", "from_bytes", "from_path", "rgba", "size"};
constexpr std::string_view kMenu[] = {
    "new",         "append",        "prepend",        "insert",
    "remove",      "remove_at",     "items",          "get",
    "popup",       "set_as_app_menu", "set_as_window_menu", "set_as_help_menu",
    "text",        "set_text",      "is_enabled",     "set_enabled",
    "accelerator", "set_accelerator", "is_checked",   "set_checked",
    "set_icon",    "remove_as_window_menu"};
constexpr std::string_view kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                                      "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kTray[] = {"get_by_id",
                                      "new",
                                      "remove_by_id",
                                      "set_icon",
                                      "set_icon_as_template",
                                      "set_icon_with_as_template",
                                      "set_menu",
                                      "set_show_menu_on_left_click",
                                      "set_title",
                                      "set_tooltip",
                                      "set_visible",
                                      "set_temp_dir_path"};
constexpr std::string_view kWebview[] = {"get_all_webviews", "webview_position", "webview_size",
                                         "internal_toggle_devtools"};
constexpr std::string_view kWindow[] = {
    "get_all_windows", "inner_position", "outer_position", "inner_size", "outer_size",
    "scale_factor", "current_monitor", "primary_monitor", "monitor_from_point",
    "available_monitors", "cursor_position", "title", "theme", "activity_name",
    "scene_identifier", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
    "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
    "is_visible", "is_enabled", "is_always_on_top", "internal_toggle_maximize",
    // the four actions
    "close", "minimize", "start_dragging", "toggle_maximize"};

constexpr std::string_view kDialog[] = {"ask", "confirm", "message", "open", "save"};
constexpr std::string_view kUpdater[] = {"check", "download", "install", "download_and_install"};
constexpr std::string_view kWindowRefused[] = {
    "create", "show", "hide", "destroy", "set_position", "set_size", "set_min_size",
    "set_max_size", "set_focus", "center", "maximize", "unmaximize", "unminimize",
    "set_fullscreen", "set_title", "set_decorations", "set_resizable", "set_closable",
    "set_maximizable", "set_minimizable", "set_enabled", "set_always_on_top",
    "set_skip_taskbar", "set_icon", "set_ignore_cursor_events", "request_user_attention",
    "set_cursor_position", "set_theme"};
constexpr std::string_view kWebviewRefused[] = {
    "create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
    "set_webview_position", "set_webview_size", "set_webview_focus", "set_webview_zoom",
    "reparent", "navigate", "print", "clear_all_browsing_data"};

constexpr std::array kGranted = {
    CommandModule{"app", kApp},         CommandModule{"autostart", kAutostart},
    CommandModule{"event", kEvent},     CommandModule{"image", kImage},
    CommandModule{"menu", kMenu},       CommandModule{"path", kPath},
    CommandModule{"resources", kResources}, CommandModule{"tray", kTray},
    CommandModule{"webview", kWebview}, CommandModule{"window", kWindow},
};
constexpr std::array kRefused = {
    CommandModule{"dialog", kDialog},
    CommandModule{"updater", kUpdater},
    CommandModule{"window", kWindowRefused},
    CommandModule{"webview", kWebviewRefused},
};

}  // namespace

std::span<const CommandModule> granted_modules() { return kGranted; }
std::span<const CommandModule> refused_modules() { return kRefused; }

}  // namespace velq::framework
