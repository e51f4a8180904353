// The app, autostart and event modules of the framework's page commands.
#include <filesystem>

#include "framework/grants.h"
#include "framework/gtk_app_impl.h"

namespace velq::framework {

namespace {

// A listener a page registered with the back end; closing it stops the listening.
class Listener final : public Resource {
 public:
  Listener(std::string event, bool app_level) : event_(std::move(event)), app_level_(app_level) {}
  std::string_view kind() const override {
    return app_level_ ? "an application event listener" : "an event listener";
  }
  const std::string& event() const { return event_; }

 private:
  std::string event_;
  bool app_level_;
};

// How this copy was installed: a Debian package's files live under /usr, a build tree holds the
// CMake cache next to (or above) the executable.
std::string bundle_type() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "unknown";
  std::string text = exe.string();
  if (text.starts_with("/usr/bin/") || text.starts_with("/usr/lib/")) return "deb";
  for (auto dir = exe.parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeCache.txt", error)) return "build";
  }
  return "unknown";
}

template <class T>
Result<Json> json_of(Result<T> result) {
  if (!result) return unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    return Json();
  } else {
    return Json(*result);
  }
}

Result<Json> add_listener(PageCall& call, bool app_level) {
  VELQ_ASSIGN_OR_RETURN(auto event, call.args.string("event"));
  return Json(call.resources.add(call.owner(), std::make_shared<Listener>(event, app_level)));
}

Result<Json> remove_listener(PageCall& call, bool app_level) {
  VELQ_ASSIGN_OR_RETURN(auto event, call.args.string("event"));
  VELQ_ASSIGN_OR_RETURN(auto id, call.args.value("eventId"));
  VELQ_ASSIGN_OR_RETURN(
      auto listener,
      call.resources.get<Listener>(
          call.owner(), id, app_level ? "an application event listener" : "an event listener"));
  if (listener->kind() != Listener(event, app_level).kind() || listener->event() != event)
    return unexpected("listener " + to_json_text(id) + " does not listen to `" + event + "`");
  VELQ_RETURN_IF_ERROR(call.resources.close(call.owner(), id));
  return Json();
}

Result<Json> emit(PageCall& call, bool to_target) {
  std::optional<std::string> target;
  if (to_target) {
    VELQ_ASSIGN_OR_RETURN(auto label, call.args.string("target"));
    target = label;
  }
  VELQ_ASSIGN_OR_RETURN(auto event, call.args.string("event"));
  const Json* payload = call.member("payload");
  if (target) {
    call.app.emit_to(*target, event, payload ? *payload : Json());
  } else {
    call.app.emit(event, payload ? *payload : Json());
  }
  return Json();
}

}  // namespace

void add_app_commands(PageCommandTable& table) {
  auto app = [&table](std::string_view op, PageCommand command) {
    table[page_command_name("app", op)] = std::move(command);
  };
  app("name", [](PageCall& call) -> Result<Json> { return Json(call.app.info().name); });
  app("version", [](PageCall& call) -> Result<Json> { return Json(call.app.info().version); });
  app("identifier",
      [](PageCall& call) -> Result<Json> { return Json(call.app.info().identifier); });
  app("framework_version", [](PageCall&) -> Result<Json> { return Json(std::string(kFrameworkVersion)); });
  app("bundle_type", [](PageCall&) -> Result<Json> { return Json(bundle_type()); });
  app("register_listener", [](PageCall& call) { return add_listener(call, true); });
  app("remove_listener", [](PageCall& call) { return remove_listener(call, true); });
  app("supports_multiple_windows", [](PageCall&) -> Result<Json> { return Json(true); });

  auto autostart = [&table](std::string_view op, PageCommand command) {
    table[page_command_name("autostart", op)] = std::move(command);
  };
  autostart("enable", [](PageCall& call) { return json_of(call.app.autostart_enable()); });
  autostart("disable", [](PageCall& call) { return json_of(call.app.autostart_disable()); });
  autostart("is_enabled",
            [](PageCall& call) { return json_of(call.app.autostart_is_enabled()); });

  auto event = [&table](std::string_view op, PageCommand command) {
    table[page_command_name("event", op)] = std::move(command);
  };
  event("emit", [](PageCall& call) { return emit(call, false); });
  event("emit_to", [](PageCall& call) { return emit(call, true); });
  event("listen", [](PageCall& call) { return add_listener(call, false); });
  event("unlisten", [](PageCall& call) { return remove_listener(call, false); });
}

}  // namespace velq::framework
