// EWMH desktops. Desktops have no ids of their own under X11, so ours live in root-window
// properties in index order: 16 bytes per desktop, the names last seen, and the names we gave.
// When the count changes, whoever changed it, the ids follow their desktops (by the windows on
// them when last read, then by name and place) and the names are put back with their desktops.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/virtual_desktops.h"
#include "platform/x11/x11_desktop_records.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_wm_traits.h"

namespace velq::platform {
namespace {

constexpr unsigned long kAllDesktops = 0xFFFFFFFF;
constexpr const char* kIdsProperty = "_VELQ_DESKTOP_IDS";
constexpr const char* kNamesProperty = "_VELQ_DESKTOP_ID_NAMES";
constexpr const char* kOwnNamesProperty = "_VELQ_DESKTOP_OWN_NAMES";
constexpr const char* kNoNewDesktops = "the window manager makes no new desktops";

// Serialises the read-change-write of the record properties among this process's threads, and
// guards the state below.
std::mutex g_ids_mutex;
// The manager the ways belong to (its check window), and what it does with desktops.
unsigned long g_manager = 0;
DesktopWays g_ways;
// The desktops as last read, with their windows: what an id is followed by.
std::vector<DesktopRecord> g_seen;
// Empty last workspaces handed out by create(), so two callers never get the same one.
std::vector<DesktopId> g_given;

// One connection per thread, closed when the thread ends. Its X errors (a window that vanished)
// are noted by the shared handler instead of ending the process.
struct Connection {
  Display* display = nullptr;
  Connection() {
    display = XOpenDisplay(nullptr);
    if (display) watch_errors(display);
  }
  ~Connection() {
    if (!display) return;
    unwatch_errors(display);
    XCloseDisplay(display);
  }
};

Display* thread_display() {
  thread_local Connection connection;
  return connection.display;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// A property as raw items: 32-bit items come back from Xlib in longs, masked to 32 bits here.
std::optional<std::vector<unsigned long>> cardinals(Display* d, Window w, const char* name,
                                                    Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(d, w, atom(d, name), 0, 1 << 16, False, type, &actual,
                                        &format, &n, &after, &data);
  const bool error = had_error(d);
  if (status != Success || error || !data || format != 32) {
    if (data) XFree(data);
    return std::nullopt;
  }
  std::vector<unsigned long> out(n);
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i < n; ++i) out[i] = items[i] & 0xFFFFFFFFul;
  XFree(data);
  return out;
}

std::optional<unsigned long> cardinal(Display* d, Window w, const char* name) {
  auto items = cardinals(d, w, name, XA_CARDINAL);
  if (!items || items->empty()) return std::nullopt;
  return (*items)[0];
}

// The desktop count the manager publishes; none past kMaxDesktops, a number any client can
// write to the root that no manager means.
std::optional<unsigned long> desktop_count(Display* d) {
  auto n = cardinal(d, DefaultRootWindow(d), "_NET_NUMBER_OF_DESKTOPS");
  if (!n || *n > kMaxDesktops) return std::nullopt;
  return n;
}

std::string bytes_property(Display* d, Window w, Atom name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, name, 0, 1 << 20, False, type, &actual, &format, &n, &after,
                         &data) == Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<const char*>(data), n);
    XFree(data);
  }
  return out;
}

void client_message(Display* d, Window w, const char* type, long a0, long a1) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(d, type);
  e.xclient.format = 32;
  e.xclient.data.l[0] = a0;
  e.xclient.data.l[1] = a1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &e);
  XFlush(d);
}

// How long a change waits for the manager to show it: a manager starved on a busy machine
// answers seconds late, and a late answer must not be taken for a refusal.
constexpr std::chrono::milliseconds kAnswerBound{10000};

// Sends a change until the window manager shows it, again every 500 ms, for up to `bound`.
bool confirmed(const std::function<void()>& send, const std::function<bool()>& shown,
               std::chrono::milliseconds bound = kAnswerBound) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + bound;
  for (;;) {
    send();
    const auto resend = std::min(Clock::now() + std::chrono::milliseconds(500), end);
    for (;;) {
      const auto now = Clock::now();
      if (shown()) return true;
      if (now >= end) return false;
      if (now >= resend) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// org.gnome.mutter dynamic-workspaces as `shell` (GNOME Shell) or plain mutter sees it: the
// person's own value, else the default, which GNOME gives the shell (true) in an override for
// its own desktop only (a process started outside it reads the schema's false). True when the
// schema is missing.
bool gnome_dynamic_workspaces(bool shell) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.mutter", TRUE) : nullptr;
  if (!schema) return true;
  bool dynamic = true;
  if (g_settings_schema_has_key(schema, "dynamic-workspaces")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    if (GVariant* own = g_settings_get_user_value(settings, "dynamic-workspaces")) {
      dynamic = g_variant_is_of_type(own, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(own);
      g_variant_unref(own);
    } else {
      dynamic = shell || g_settings_get_boolean(settings, "dynamic-workspaces");
    }
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return dynamic;
}

DesktopId random_id() {
  DesktopId id;
  std::size_t filled = 0;
  while (filled < id.bytes.size()) {
    const ssize_t got = getrandom(id.bytes.data() + filled, id.bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  return id;
}

class X11VirtualDesktops final : public VirtualDesktops {
 public:
  Result<std::size_t> count() override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    auto n = desktop_count(d);
    if (!n) return unexpected("the window manager does not count its desktops");
    return static_cast<std::size_t>(*n);
  }

  bool makes_desktops() override {
    Display* d = nullptr;
    if (begin(d)) return false;
    std::lock_guard<std::mutex> hold(g_ids_mutex);
    return !ways(d).no_new_desktops;
  }

  Result<std::vector<VirtualDesktop>> list() override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    std::lock_guard<std::mutex> hold(g_ids_mutex);
    const bool own_names = ways(d).names_in_settings;
    VELQ_ASSIGN_OR_RETURN(auto records, read_records_locked(d));
    std::vector<VirtualDesktop> out;
    for (const auto& r : records) {
      out.push_back({r.id, own_names && !r.own.empty() ? r.own : r.name, r.own});
    }
    return out;
  }

  Result<DesktopId> create() override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    const Window root = DefaultRootWindow(d);
    std::lock_guard<std::mutex> hold(g_ids_mutex);
    const DesktopWays way = ways(d);
    if (way.no_new_desktops) return unexpected(kNoNewDesktops);
    VELQ_ASSIGN_OR_RETURN(auto records, read_records_locked(d));
    if (way.shell_workspaces) {
      // The shell's spare workspace: it stays once a window is moved onto it. One that has just
      // been taken by a window (or the person) is followed by a new spare a moment later.
      const auto spare = [&] {
        if (records.empty() || !records.back().windows.empty()) return false;
        if (cardinal(d, root, "_NET_CURRENT_DESKTOP") == records.size() - 1) return false;
        return std::find(g_given.begin(), g_given.end(), records.back().id) == g_given.end();
      };
      if (!spare() && !confirmed([] {}, [&] {
            auto now = read_records_locked(d);
            if (now) records = std::move(*now);
            return now && spare();
          })) {
        return unexpected("the window manager has no empty desktop to give");
      }
      g_given.push_back(records.back().id);
      if (g_given.size() > 64) g_given.erase(g_given.begin());
      return records.back().id;
    }
    const unsigned long n = records.size(), wanted = n + 1;
    if (!confirmed([&] { client_message(d, root, "_NET_NUMBER_OF_DESKTOPS", long(wanted), 0); },
                   [&] { return cardinal(d, root, "_NET_NUMBER_OF_DESKTOPS") == wanted; })) {
      // Asked once: a manager that kept its count is not asked again.
      if (cardinal(d, root, "_NET_NUMBER_OF_DESKTOPS") == n) {
        x11_learn_wm_traits(d, [](WindowManagerTraits& t) { t.refuses_new_desktop = true; });
      }
      return unexpected("the window manager did not add a desktop");
    }
    VELQ_ASSIGN_OR_RETURN(auto now, read_records_locked(d));
    keep_names(d, now);
    for (const auto& r : now) {
      if (std::none_of(records.begin(), records.end(), [&](const auto& o) { return o.id == r.id; })) {
        return r.id;
      }
    }
    return unexpected("the new desktop went away");
  }

  Result<void> rename(const DesktopId& desktop, const std::string& name) override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    std::lock_guard<std::mutex> hold(g_ids_mutex);
    const bool own_names = ways(d).names_in_settings;
    VELQ_ASSIGN_OR_RETURN(auto records, read_records_locked(d));
    VELQ_ASSIGN_OR_RETURN(auto index, index_in(records, desktop));
    records[index].own = name;
    if (!own_names) {
      std::vector<std::string> names;
      for (const auto& r : records) names.push_back(r.name);
      names[index] = name;
      if (!confirmed([&] { write_names(d, names); },
                     [&] {
                       auto now = read_names(d);
                       return now.size() > index && now[index] == name;
                     })) {
        return unexpected("the window manager did not take the desktop's name");
      }
      records[index].name = name;
    }
    write_records(d, records);
    return {};
  }

  Result<void> remove(const DesktopId& desktop, const DesktopId& fallback) override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    if (desktop == fallback) return unexpected("a desktop cannot be its own fallback");
    const Window root = DefaultRootWindow(d);
    std::lock_guard<std::mutex> hold(g_ids_mutex);
    const DesktopWays way = ways(d);
    VELQ_ASSIGN_OR_RETURN(auto records, read_records_locked(d));
    const auto gone_at = index_in(records, desktop);
    const auto target_at = index_in(records, fallback);
    if (!gone_at || !target_at) return unexpected("there is no such desktop");
    const unsigned long gone = *gone_at, target = *target_at;
    const unsigned long n = records.size();
    if (way.shell_workspaces) return remove_shell_workspace(d, records, gone, target);

    // The removed desktop's windows go to the fallback; later desktops' windows shift down one,
    // so that dropping the last desktop leaves every other window where it belongs.
    const unsigned long target_after = target > gone ? target - 1 : target;
    for (Window w : client_windows(d)) {
      auto on = cardinal(d, w, "_NET_WM_DESKTOP");
      if (!on || *on == kAllDesktops || *on < gone || *on >= n) continue;
      const unsigned long to = *on == gone ? target : *on - 1;
      (void)move_to(d, w, to);
    }
    if (auto current = cardinal(d, root, "_NET_CURRENT_DESKTOP"); current && *current >= gone) {
      const unsigned long to = *current == gone ? target_after : *current - 1;
      (void)switch_index(d, to);
    }
    records.erase(records.begin() + static_cast<long>(gone));
    if (!way.names_in_settings) {
      std::vector<std::string> names;
      for (const auto& r : records) names.push_back(r.name);
      write_names(d, names);
    }
    write_records(d, records);
    if (!confirmed([&] { client_message(d, root, "_NET_NUMBER_OF_DESKTOPS", long(n - 1), 0); },
                   [&] { return cardinal(d, root, "_NET_NUMBER_OF_DESKTOPS") == n - 1; })) {
      return unexpected("the window manager did not remove the desktop");
    }
    keep_names(d, records);
    return {};
  }

  Result<DesktopId> current() override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    auto index = cardinal(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP");
    if (!index) return unexpected("the window manager does not name its current desktop");
    return id_at(d, *index);
  }

  Result<void> switch_to(const DesktopId& desktop) override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    VELQ_ASSIGN_OR_RETURN(auto index, index_of(d, desktop));
    if (!switch_index(d, index)) return unexpected("the window manager did not switch desktops");
    return {};
  }

  Result<std::optional<DesktopId>> window_desktop(DesktopWindow window) override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    auto on = cardinal(d, static_cast<Window>(window), "_NET_WM_DESKTOP");
    if (!on) return unexpected("the window is gone or on no desktop");
    if (*on == kAllDesktops) return std::optional<DesktopId>();
    VELQ_ASSIGN_OR_RETURN(auto id, id_at(d, *on));
    return std::optional<DesktopId>(id);
  }

  Result<void> move_window(DesktopWindow window, const DesktopId& desktop) override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    VELQ_ASSIGN_OR_RETURN(auto index, index_of(d, desktop));
    if (!move_to(d, static_cast<Window>(window), index)) {
      return unexpected("the window did not move to the desktop");
    }
    std::lock_guard<std::mutex> hold(g_ids_mutex);
    note_moved(window, desktop);
    return {};
  }

  Result<void> pin(DesktopWindow window) override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    if (!move_to(d, static_cast<Window>(window), kAllDesktops)) {
      return unexpected("the window was not put on every desktop");
    }
    return {};
  }

 private:
  // The thread's connection, or why no desktop call can be made.
  static std::optional<std::string> begin(Display*& d) {
    d = thread_display();
    if (!d) return "the X display cannot be opened";
    if (!manager_check(d)) return "no window manager with virtual desktops runs";
    if (!desktop_count(d)) {
      return "the window manager has no virtual desktops";
    }
    return std::nullopt;
  }

  // The manager's check window, when one names itself on the root.
  static std::optional<unsigned long> manager_check(Display* d) {
    auto check = cardinals(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (!check || check->empty()) return std::nullopt;
    auto self = cardinals(d, static_cast<Window>((*check)[0]), "_NET_SUPPORTING_WM_CHECK",
                          XA_WINDOW);
    if (!self || self->empty() || (*self)[0] != (*check)[0]) return std::nullopt;
    return (*check)[0];
  }

  // What the running manager does with desktops: read once per manager, with what was learned
  // of it since. Holds g_ids_mutex.
  static DesktopWays ways(Display* d) {
    const WindowManagerTraits traits = x11_wm_traits(d);
    const unsigned long check = manager_check(d).value_or(0);
    if (check != g_manager) {
      g_manager = check;
      const bool shell = traits.name == "GNOME Shell";
      g_ways = desktop_ways(traits.name, [shell] { return gnome_dynamic_workspaces(shell); });
      g_given.clear();
      const DesktopWays found = g_ways;
      x11_learn_wm_traits(d, [&](WindowManagerTraits& t) {
        t.dynamic_workspaces = t.dynamic_workspaces || found.shell_workspaces;
        t.refuses_new_desktop = t.refuses_new_desktop || found.no_new_desktops;
      });
    }
    DesktopWays way = g_ways;
    way.no_new_desktops = way.no_new_desktops || traits.refuses_new_desktop;
    return way;
  }

  // The shell drops an emptied workspace by itself and keeps the last one as its spare, so
  // the desktop is emptied and waited for; no count is ever asked for. Holds g_ids_mutex.
  static Result<void> remove_shell_workspace(Display* d, std::vector<DesktopRecord> records,
                                             unsigned long gone, unsigned long target) {
    const DesktopId id = records[gone].id;
    for (Window w : client_windows(d)) {
      if (cardinal(d, w, "_NET_WM_DESKTOP") == gone && move_to(d, w, target)) {
        note_moved(w, records[target].id);
      }
    }
    if (cardinal(d, DefaultRootWindow(d), "_NET_CURRENT_DESKTOP") == gone) {
      (void)switch_index(d, target);
    }
    const auto went = [&] {
      auto now = read_records_locked(d);
      if (!now) return false;
      records = std::move(*now);
      const auto at = index_in(records, id);
      return !at || (*at + 1 == records.size() && records[*at].windows.empty());
    };
    if (!confirmed([] {}, went)) return unexpected("the window manager did not remove the desktop");
    if (auto at = index_in(records, id)) {
      // The workspace that stays as the shell's spare is no longer ours: another id, no name.
      records[*at].id = random_id();
      records[*at].own.clear();
      write_records(d, records);
      g_seen = records;
    }
    return {};
  }

  // A window we moved is followed on its new desktop, should the count change before the next
  // read. Holds g_ids_mutex.
  static void note_moved(DesktopWindow window, const DesktopId& to) {
    for (auto& r : g_seen) {
      std::erase(r.windows, window);
      if (r.id == to) r.windows.push_back(window);
    }
  }

  static std::vector<std::string> read_names(Display* d) {
    return split_names(bytes_property(d, DefaultRootWindow(d), atom(d, "_NET_DESKTOP_NAMES"),
                                      atom(d, "UTF8_STRING")));
  }

  // Names are written as a pager does: the whole list on the root window.
  static void write_names(Display* d, const std::vector<std::string>& names) {
    write_text(d, "_NET_DESKTOP_NAMES", atom(d, "UTF8_STRING"), joined_names(names));
  }

  static void write_text(Display* d, const char* property, Atom type, const std::string& raw) {
    XChangeProperty(d, DefaultRootWindow(d), atom(d, property), type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size()));
    XSync(d, False);
  }

  // After our count change the manager may have rewritten every name (some name them all from
  // their own list): the names that follow their desktops are put back. Holds g_ids_mutex.
  static void keep_names(Display* d, const std::vector<DesktopRecord>& records) {
    if (g_ways.names_in_settings) return;
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.name);
    const auto shown = [&] {
      auto now = read_names(d);
      now.resize(std::max(now.size(), names.size()));
      return std::equal(names.begin(), names.end(), now.begin());
    };
    if (shown()) return;
    x11_learn_wm_traits(d, [](WindowManagerTraits& t) { t.renames_desktops = true; });
    // Best effort against a manager known to rename: not worth the full wait.
    (void)confirmed([&] { write_names(d, names); }, shown, std::chrono::milliseconds(2000));
    (void)read_records_locked(d);
  }

  static void write_records(Display* d, const std::vector<DesktopRecord>& records) {
    std::string ids;
    std::vector<std::string> names, own;
    for (const auto& r : records) {
      ids.append(reinterpret_cast<const char*>(r.id.bytes.data()), 16);
      names.push_back(r.name);
      own.push_back(r.own);
    }
    write_text(d, kIdsProperty, atom(d, kIdsProperty), ids);
    write_text(d, kNamesProperty, atom(d, "UTF8_STRING"), joined_names(names));
    write_text(d, kOwnNamesProperty, atom(d, "UTF8_STRING"), joined_names(own));
  }

  // The records as stored, each with the windows it had when last read; `named` tells whether
  // their names were stored (an earlier version kept only the ids). Holds g_ids_mutex.
  static std::vector<DesktopRecord> stored_records(Display* d, bool& named) {
    const Window root = DefaultRootWindow(d);
    const Atom ids_type = atom(d, kIdsProperty);
    const std::string raw = bytes_property(d, root, ids_type, ids_type);
    const Atom text = atom(d, "UTF8_STRING");
    const auto names = split_names(bytes_property(d, root, atom(d, kNamesProperty), text));
    const auto own = split_names(bytes_property(d, root, atom(d, kOwnNamesProperty), text));
    std::vector<DesktopRecord> out;
    for (std::size_t at = 0; at + 16 <= raw.size() && out.size() < kMaxDesktops; at += 16) {
      DesktopRecord r;
      std::memcpy(r.id.bytes.data(), raw.data() + at, 16);
      const std::size_t i = out.size();
      if (i < names.size()) r.name = names[i];
      if (i < own.size()) r.own = own[i];
      for (const auto& seen : g_seen) {
        if (seen.id == r.id) r.windows = seen.windows;
      }
      out.push_back(std::move(r));
    }
    named = names.size() == out.size();
    return out;
  }

  // The desktops now, each with its name (of the first n names) and windows.
  static std::vector<ShownDesktop> shown_desktops(Display* d, std::size_t n) {
    const auto names = read_names(d);
    std::vector<ShownDesktop> out(n);
    for (std::size_t i = 0; i < n && i < names.size(); ++i) out[i].name = names[i];
    for (Window w : client_windows(d)) {
      auto on = cardinal(d, w, "_NET_WM_DESKTOP");
      if (on && *on < n) out[*on].windows.push_back(w);
    }
    return out;
  }

  static std::vector<std::string> shown_names(const std::vector<ShownDesktop>& desktops) {
    std::vector<std::string> out;
    for (const auto& shown : desktops) out.push_back(shown.name);
    return out;
  }

  // The records of the desktops now. With the count as stored, each keeps its place and takes
  // the name shown; with another count they follow their desktops, and the names go with them.
  // Holds g_ids_mutex.
  static Result<std::vector<DesktopRecord>> read_records_locked(Display* d) {
    const DesktopWays way = ways(d);
    auto n = desktop_count(d);
    if (!n) return unexpected("the window manager does not count its desktops");
    const auto now = shown_desktops(d, *n);
    bool named = false;
    const auto stored = stored_records(d, named);
    std::vector<DesktopRecord> records;
    bool changed = false;
    if (stored.size() == *n) {
      records = stored;
      for (std::size_t i = 0; i < records.size(); ++i) {
        changed = changed || records[i].name != now[i].name;
        records[i].name = now[i].name;
      }
    } else {
      changed = true;
      const auto followed = follow_desktops(stored, now, random_id);
      const auto names = followed_names(followed, now);
      for (std::size_t i = 0; i < followed.size(); ++i) {
        records.push_back({followed[i].id, names[i], followed[i].own, {}});
      }
      if (way.names_in_settings || !named) {
        for (std::size_t i = 0; i < records.size(); ++i) records[i].name = now[i].name;
      } else if (names != shown_names(now)) {
        write_names(d, names);
      }
      // The shell's empty last workspace is always its own spare: an id that followed onto it
      // from one before it is that of a workspace the shell dropped (emptied: taken and left).
      if (way.shell_workspaces && !records.empty() && !stored.empty() &&
          now.back().windows.empty() && records.back().id != stored.back().id) {
        records.back().id = random_id();
        records.back().own.clear();
      }
    }
    for (std::size_t i = 0; i < records.size(); ++i) records[i].windows = now[i].windows;
    // A workspace handed out is its taker's once a window is on it: emptied and last again, it
    // is the shell's spare to give once more.
    std::erase_if(g_given, [&](const DesktopId& given) {
      return std::any_of(records.begin(), records.end(),
                         [&](const auto& r) { return r.id == given && !r.windows.empty(); });
    });
    if (changed) write_records(d, records);
    g_seen = records;
    return records;
  }

  static Result<unsigned long> index_in(const std::vector<DesktopRecord>& records,
                                        const DesktopId& desktop) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].id == desktop) return static_cast<unsigned long>(i);
    }
    return unexpected("there is no such desktop");
  }

  static Result<unsigned long> index_of(Display* d, const DesktopId& desktop) {
    std::lock_guard<std::mutex> hold(g_ids_mutex);
    VELQ_ASSIGN_OR_RETURN(auto records, read_records_locked(d));
    return index_in(records, desktop);
  }

  static Result<DesktopId> id_at(Display* d, unsigned long index) {
    std::lock_guard<std::mutex> hold(g_ids_mutex);
    VELQ_ASSIGN_OR_RETURN(auto records, read_records_locked(d));
    if (index >= records.size()) return unexpected("there is no such desktop");
    return records[index].id;
  }

  static std::vector<Window> client_windows(Display* d) {
    auto list = cardinals(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW);
    return list ? std::vector<Window>(list->begin(), list->end()) : std::vector<Window>();
  }

  static bool move_to(Display* d, Window w, unsigned long index) {
    if (!cardinal(d, w, "_NET_WM_DESKTOP")) return false;  // gone, or not managed
    return confirmed([&] { client_message(d, w, "_NET_WM_DESKTOP", long(index), 2); },
                     [&] { return cardinal(d, w, "_NET_WM_DESKTOP") == index; });
  }

  static bool switch_index(Display* d, unsigned long index) {
    const Window root = DefaultRootWindow(d);
    return confirmed(
        [&] { client_message(d, root, "_NET_CURRENT_DESKTOP", long(index), CurrentTime); },
        [&] { return cardinal(d, root, "_NET_CURRENT_DESKTOP") == index; });
  }
};

}  // namespace

std::unique_ptr<VirtualDesktops> make_x11_virtual_desktops() {
  return std::make_unique<X11VirtualDesktops>();
}

}  // namespace velq::platform
