#include <algorithm>
#include <map>
#include <mutex>

#include "platform/wayland/kde/kde_windows.h"

namespace velq::platform {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, WindowId> ids;
  std::map<WindowId, std::string> uuids;
  WindowId next = kFirstNativeWindow;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string js_string(std::string_view text) { return to_json_text(Json(std::string(text))); }

// The area options of workspace.clientArea, by number where the KWin object lacks the names.
constexpr std::string_view kPrelude = R"JS(
var velqArea = (typeof KWin !== 'undefined' && KWin.MaximizeArea !== undefined)
  ? KWin : {MaximizeArea: 2, WorkArea: 5, ScreenArea: 7};
function velqRect(g) { return [Math.round(g.x), Math.round(g.y), Math.round(g.width), Math.round(g.height)]; }
// KWin 5's names first, then Plasma 6's (windowList, activeWindow, a window's desktops).
function velqAll() { return workspace.clientList ? workspace.clientList() : workspace.windowList(); }
function velqActive() {
  return workspace.activeClient !== undefined ? workspace.activeClient : workspace.activeWindow;
}
function velqActivate(c) {
  if (workspace.activeClient !== undefined) workspace.activeClient = c; else workspace.activeWindow = c;
}
function velqNumber(d) { return typeof d === 'number' ? d : (d ? d.x11DesktopNumber : 0); }
// The window's desktop from 1; 0 on every desktop.
function velqDesktopOf(c) {
  if (c.onAllDesktops) return 0;
  if (c.desktop !== undefined) return c.desktop;
  return c.desktops && c.desktops.length ? velqNumber(c.desktops[0]) : 0;
}
function velqSetDesktop(c, n) {
  if (c.desktop !== undefined) { c.desktop = n; return; }
  var ds = workspace.desktops;
  for (var i = 0; i < ds.length; i++) if (velqNumber(ds[i]) === n) c.desktops = [ds[i]];
}
function velqOnCurrent(c) {
  return c.onAllDesktops || velqDesktopOf(c) === velqNumber(workspace.currentDesktop);
}
// The windows bottom first (KWin 5 has no stacking list for scripts: each window its place).
function velqStacked() {
  if (workspace.stackingOrder !== undefined) return workspace.stackingOrder;
  return velqAll().slice().sort(function (a, b) { return (a.stackingOrder || 0) - (b.stackingOrder || 0); });
}
function velqFind(uuid) {
  var cs = velqAll();
  for (var i = 0; i < cs.length; i++) if (cs[i].internalId.toString() === uuid) return cs[i];
  return null;
}
function velqListed(c) {
  return !c.deleted && !c.popupWindow && (c.normalWindow || c.dialog || c.utility);
}
function velqFacts(c) {
  var f = c.frameGeometry, m = workspace.clientArea(velqArea.MaximizeArea, c);
  return {u: c.internalId.toString(), x: c.windowId || 0, t: String(c.caption), p: c.pid || 0,
    f: velqRect(f), c: velqRect(c.clientGeometry || f), s: velqRect(workspace.clientArea(velqArea.ScreenArea, c)),
    w: velqRect(workspace.clientArea(velqArea.WorkArea, c)),
    mx: f.x === m.x && f.y === m.y && f.width === m.width && f.height === m.height,
    mi: !!c.minimized, fs: !!c.fullScreen, tool: !c.normalWindow || !!c.skipTaskbar,
    own: !!c.transient, dec: !c.noBorder, cl: !!c.closeable,
    od: !velqOnCurrent(c), rn: String(c.resourceName), rc: String(c.resourceClass)};
}
)JS";

Rect rect_of(const Json& value) {
  if (!value.is_array() || value.size() != 4) return {};
  int v[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (!value[i].is_number()) return {};
    v[i] = value[i].get<int>();
  }
  return Rect{v[0], v[1], v[2], v[3]};
}

std::string text_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

class KdeWindowList final : public WindowList {
 public:
  KdeWindowList(std::shared_ptr<KwinBus> bus, std::unique_ptr<WindowList> x11)
      : bus_(std::move(bus)), x11_(std::move(x11)) {}

  std::vector<WindowId> windows() override {
    std::vector<WindowId> ids;
    for (const auto& facts : listing().windows) ids.push_back(facts.id);
    return ids;
  }

  WindowSnapshot snapshot() override {
    WindowSnapshot snap = listing();
    bool any_x11 = std::any_of(snap.windows.begin(), snap.windows.end(),
                               [](const WindowFacts& f) { return f.id < kFirstNativeWindow; });
    if (!any_x11) return snap;
    // XWayland's windows as the X11 list reads them (its states, frames and titles).
    const WindowSnapshot x = x11_->snapshot();
    for (auto& facts : snap.windows) {
      if (facts.id >= kFirstNativeWindow) continue;
      for (const auto& other : x.windows) {
        if (other.id == facts.id) facts = other;
      }
    }
    return snap;
  }

  WindowId foreground() override {
    auto answer =
        run("var a = velqActive();\n"
            "reply(a && !a.minimized ? {u: a.internalId.toString(), x: a.windowId || 0} : null);");
    return answer ? kwin_record_window(*answer) : 0;
  }

  WindowState state(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->state(window);
    auto facts = native(window);
    return facts ? facts->state : WindowState{};
  }
  std::uint32_t pid(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->pid(window);
    auto facts = native(window);
    return facts ? facts->pid : 0;
  }
  std::string title(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->title(window);
    auto facts = native(window);
    return facts ? facts->title : std::string();
  }
  std::vector<std::string> class_names(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->class_names(window);
    auto record = native_record(window);
    if (!record) return {};
    return {text_of(*record, "rn"), text_of(*record, "rc")};
  }
  std::string role(WindowId window) override {
    return window < kFirstNativeWindow ? x11_->role(window) : std::string();
  }
  Rect frame_rect(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->frame_rect(window);
    auto facts = native(window);
    return facts ? facts->frame : Rect{};
  }
  Rect client_rect(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->client_rect(window);
    auto facts = native(window);
    return facts ? facts->client : Rect{};
  }
  Rect monitor_rect(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->monitor_rect(window);
    auto facts = native(window);
    return facts ? facts->monitor : Rect{};
  }
  Rect work_area(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->work_area(window);
    auto record = native_record(window);
    return record ? rect_of((*record)["w"]) : Rect{};
  }
  std::vector<Monitor> monitor_areas() override { return x11_->monitor_areas(); }

  WindowId window_under_pointer() override {
    auto answer =
        run("var p = workspace.cursorPos, s = velqStacked();\n"
            "for (var i = s.length - 1; i >= 0; i--) {\n"
            "  var c = s[i], f = c.frameGeometry;\n"
            "  if (!velqListed(c) || c.minimized || !velqOnCurrent(c)) continue;\n"
            "  if (p.x >= f.x && p.y >= f.y && p.x < f.x + f.width && p.y < f.y + f.height) {\n"
            "    reply({u: c.internalId.toString(), x: c.windowId || 0}); return;\n"
            "  }\n"
            "}\n"
            "reply(null);");
    return answer ? kwin_record_window(*answer) : 0;
  }
  double scale() override { return x11_->scale(); }
  std::string process_image(std::uint32_t pid) override { return x11_->process_image(pid); }
  std::uint32_t own_pid() override { return x11_->own_pid(); }
  WindowId focus_within(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->focus_within(window);
    return foreground() == window ? window : 0;
  }
  std::uint32_t idle_ms() override { return x11_->idle_ms(); }
  WindowManagerTraits window_manager() override { return x11_->window_manager(); }

  void activate(WindowId window) override { act(window, "c.minimized = false;\nvelqActivate(c);"); }
  void minimize(WindowId window) override { act(window, "c.minimized = true;"); }
  void maximize(WindowId window) override {
    act(window, "c.minimized = false;\nc.setMaximize(true, true);");
  }
  void restore(WindowId window) override {
    act(window, "c.minimized = false;\nc.setMaximize(false, false);");
  }
  void move_resize(WindowId window, int x, int y, int width, int height) override {
    act(window, "c.setMaximize(false, false);\nc.frameGeometry = {x: " + std::to_string(x) +
                    ", y: " + std::to_string(y) + ", width: " + std::to_string(width) +
                    ", height: " + std::to_string(height) + "};");
  }
  int move(WindowId window, int x, int y) override {
    if (window < kFirstNativeWindow) return x11_->move(window, x, y);
    auto done =
        act(window, "var f = c.frameGeometry;\nc.frameGeometry = {x: " + std::to_string(x) +
                        ", y: " + std::to_string(y) + ", width: f.width, height: f.height};");
    return done ? 0 : 1;
  }
  bool close(WindowId window) override {
    if (window < kFirstNativeWindow) return x11_->close(window);
    return act(window, "if (!c.closeable) { reply(false); return; }\nc.closeWindow();");
  }
  void ping(WindowId window, std::chrono::milliseconds timeout) override {
    if (window < kFirstNativeWindow) x11_->ping(window, timeout);
  }

 private:
  std::optional<Json> run(std::string_view body) {
    if (!bus_) return std::nullopt;
    auto answer = bus_->run_script(kwin_window_script(body));
    if (!answer) {
      std::fprintf(stderr, "kwin: %s\n", answer.error().c_str());
      return std::nullopt;
    }
    return std::move(*answer);
  }

  WindowSnapshot listing() {
    WindowSnapshot snap;
    auto answer = run(
        "var s = velqStacked(), out = [];\n"
        "for (var i = s.length - 1; i >= 0; i--) if (velqListed(s[i])) out.push(velqFacts(s[i]));\n"
        "var a = velqActive();\n"
        "reply({windows: out, active: a && !a.minimized ? {u: a.internalId.toString(), x: "
        "a.windowId || 0} : null});");
    if (!answer || !answer->is_object()) return snap;
    const Json& list = (*answer)["windows"];
    if (list.is_array()) {
      for (const auto& record : list) {
        if (auto facts = kwin_window_facts(record)) snap.windows.push_back(*facts);
      }
    }
    snap.foreground = kwin_record_window((*answer)["active"]);
    return snap;
  }

  std::optional<Json> native_record(WindowId window) {
    auto uuid = kwin_window_uuid(window);
    if (!uuid) return std::nullopt;
    auto answer =
        run("var c = velqFind(" + js_string(*uuid) + ");\nreply(c ? velqFacts(c) : null);");
    if (!answer || !answer->is_object()) return std::nullopt;
    return answer;
  }

  std::optional<WindowFacts> native(WindowId window) {
    auto record = native_record(window);
    return record ? kwin_window_facts(*record) : std::nullopt;
  }

  // Runs `body` on the window as `c`; false when it is gone or KWin did not answer. XWayland's
  // windows too: KWin is their window manager, and the request then needs no X11 round trips.
  bool act(WindowId window, const std::string& body) {
    auto answer = run(kwin_find_window(window) + "if (!c) { reply(false); return; }\n" + body +
                      "\nreply(true);");
    return answer && answer->is_boolean() && answer->get<bool>();
  }

  std::shared_ptr<KwinBus> bus_;
  std::unique_ptr<WindowList> x11_;
};

}  // namespace

WindowId kwin_window_id(const std::string& uuid, std::uint64_t x11) {
  if (x11 != 0 && x11 < kFirstNativeWindow) return x11;
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto it = r.ids.find(uuid);
  if (it != r.ids.end()) return it->second;
  const WindowId id = r.next++;
  r.ids.emplace(uuid, id);
  r.uuids.emplace(id, uuid);
  return id;
}

std::optional<std::string> kwin_window_uuid(WindowId window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto it = r.uuids.find(window);
  if (it == r.uuids.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> kwin_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

WindowId kwin_record_window(const Json& record) {
  if (!record.is_object()) return 0;
  auto u = record.find("u");
  if (u == record.end() || !u->is_string() || u->get<std::string>().empty()) return 0;
  return kwin_window_id(u->get<std::string>(),
                        kwin_unsigned(record.value("x", Json())).value_or(0));
}

std::string kwin_find_window(WindowId window) {
  if (auto uuid = kwin_window_uuid(window)) return "var c = velqFind(" + js_string(*uuid) + ");\n";
  return "var c = null, cs = velqAll();\nfor (var i = 0; i < cs.length; i++) if (cs[i].windowId "
         "=== " +
         std::to_string(window) + ") c = cs[i];\n";
}

std::string kwin_window_script(std::string_view body) {
  std::string text(kPrelude);
  text += body;
  return text;
}

std::optional<WindowFacts> kwin_window_facts(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto u = record.find("u");
  if (u == record.end() || !u->is_string() || u->get<std::string>().empty()) return std::nullopt;
  WindowFacts facts;
  facts.id = kwin_record_window(record);
  auto pid = kwin_unsigned(record.value("p", Json()));
  if (pid && *pid <= UINT32_MAX) facts.pid = static_cast<std::uint32_t>(*pid);
  auto t = record.find("t");
  if (t != record.end() && t->is_string()) facts.title = t->get<std::string>().substr(0, 4096);
  facts.frame = rect_of(record.value("f", Json()));
  facts.client = rect_of(record.value("c", Json()));
  facts.monitor = rect_of(record.value("s", Json()));
  WindowState& s = facts.state;
  s.exists = true;
  s.owned = flag(record, "own");
  s.tool = flag(record, "tool");
  s.other_desktop = flag(record, "od");
  s.minimized = flag(record, "mi");
  s.maximized = flag(record, "mx");
  s.full_screen = flag(record, "fs");
  s.ewmh = true;
  s.decorated = flag(record, "dec");
  s.closable = flag(record, "cl");
  return facts;
}

std::unique_ptr<WindowList> make_kde_window_list(std::shared_ptr<KwinBus> bus,
                                                 std::unique_ptr<WindowList> x11) {
  return std::make_unique<KdeWindowList>(std::move(bus), std::move(x11));
}

}  // namespace velq::platform
