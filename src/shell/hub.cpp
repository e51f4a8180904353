#include "shell/hub.h"

#include <utility>

#include "base/workers.h"

namespace velq::shell {

void show_hub(framework::AppWindows& app) {
  if (!app.exists("hub")) return;
  app.unminimize("hub");
  app.show("hub");
  app.set_focus("hub");
}

bool hub_navigation_allowed(std::string_view url) {
  std::string_view rest = url;
  if (auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
  std::string_view path = rest;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    const auto slash = rest.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    path = rest.substr(colon + 1);
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path != "/login" && path != "/signup";
}

void Hub::on_page_load(const std::string& url) {
  home_.set_once(url);
  const bool framed = url.rfind("velq://app/", 0) != 0;
  if (framed_ == framed) return;
  framed_ = framed;
  app_.set_decorated("hub", framed);
}

bool Hub::hub_navigation_hook(const std::string& url) {
  if (hub_navigation_allowed(url)) return true;
  start_detached([this] { return_hub_home(); });
  return false;
}

void Hub::return_hub_home() {
  const auto home = home_.get();
  if (home && app_.exists("hub")) app_.navigate("hub", *home);
}

bool Hub::on_close_request() {
  const auto place = app_.outer_position("hub");
  {
    std::lock_guard<std::mutex> hold(place_mutex_);
    hidden_at_ = place;
  }
  app_.hide("hub");
  return true;
}

void Hub::show() {
  std::optional<Point> place;
  {
    std::lock_guard<std::mutex> hold(place_mutex_);
    place = std::exchange(hidden_at_, std::nullopt);
  }
  if (place && app_.exists("hub") && app_.is_visible("hub") == false) {
    app_.set_position("hub", place->x, place->y);
  }
  show_hub(app_);
}

void Hub::tray_shown(bool shown) {
  tray_shown_.store(shown);
  app_.emit_to("hub", "tray", shown ? "true" : "false");
}

void Hub::tray_menu_event(const std::string& id) {
  if (id == "open") {
    show();
  } else if (id == "quit") {
    services_.exit(0);
  }
}

}  // namespace velq::shell
