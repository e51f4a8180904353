// The framework's own page commands: one table from command name to operation, filled by the
// module files (page_app.cpp, page_path.cpp, page_image.cpp, page_menu.cpp, page_tray.cpp,
// page_window.cpp). Internal to the GTK back end; main thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "framework/args.h"
#include "framework/resources.h"

namespace velq::framework {

class GtkApp;
class GtkWindowImpl;

// One call of a framework command by a page that the grants let through.
struct PageCall {
  GtkApp& app;
  GtkWindowImpl& window;  // the calling page's window
  const std::string& name;
  const Json& body;
  Args args;
  Resources& resources;

  PageOwner owner() const;
  // The member `key` of the body, or null when absent or null.
  const Json* member(std::string_view key) const;
  // Optional typed members: none when absent or null; the framed invalid-type error otherwise.
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  Result<std::optional<double>> optional_number(std::string_view key) const;
  // A required member that is a number.
  Result<double> number(std::string_view key) const;
  // The page's resource named by the member `key` (default "rid").
  template <class T>
  Result<std::shared_ptr<T>> resource(std::string_view kind, std::string_view key = "rid") const {
    auto rid = args.value(key);
    if (!rid) return unexpected(rid.error());
    return resources.get<T>(owner(), *rid, kind);
  }
  // The framed error for member `key`.
  std::string invalid(std::string_view key, std::string_view detail) const;
};

// An operation answers its JSON value or an error text.
using PageCommand = std::function<Result<Json>(PageCall&)>;
using PageCommandTable = std::map<std::string, PageCommand, std::less<>>;

// The whole table (every granted framework command but the channel plumbing).
PageCommandTable make_page_commands();

// Per module; each adds "velq:<module>|<operation>" entries.
void add_app_commands(PageCommandTable& table);     // app, autostart, event
void add_path_commands(PageCommandTable& table);    // path
void add_image_commands(PageCommandTable& table);   // image
void add_menu_commands(PageCommandTable& table);    // menu
void add_tray_commands(PageCommandTable& table);    // tray
void add_window_commands(PageCommandTable& table);  // window, webview
void add_resource_commands(PageCommandTable& table);  // resources

}  // namespace velq::framework
