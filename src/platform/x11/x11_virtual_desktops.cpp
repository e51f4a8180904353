// EWMH desktops. Desktops have no ids of their own under X11, so ours live in a root-window
// property, 16 bytes per desktop in index order, rebuilt on every read: an index beyond the
// list gets a new random id, and ids beyond the desktop count are dropped with their desktops.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/virtual_desktops.h"
#include "platform/x11/x11_errors.h"

namespace velq::platform {
namespace {

constexpr unsigned long kAllDesktops = 0xFFFFFFFF;
constexpr const char* kIdsProperty = "_VELQ_DESKTOP_IDS";

// Serialises the read-change-write of the id property among this process's threads.
std::mutex g_ids_mutex;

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

// Sends a change until the window manager shows it: each send is given 500 ms, four in all.
bool confirmed(const std::function<void()>& send, const std::function<bool()>& shown) {
  using Clock = std::chrono::steady_clock;
  for (int attempt = 0; attempt < 4; ++attempt) {
    send();
    const auto start = Clock::now();
    for (;;) {
      const bool late = Clock::now() - start >= std::chrono::milliseconds(500);
      if (shown()) return true;
      if (late) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return false;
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
    auto n = cardinal(d, DefaultRootWindow(d), "_NET_NUMBER_OF_DESKTOPS");
    if (!n) return unexpected("the window manager does not count its desktops");
    return static_cast<std::size_t>(*n);
  }

  Result<std::vector<VirtualDesktop>> list() override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    VELQ_ASSIGN_OR_RETURN(auto ids, read_ids(d));
    auto names = read_names(d);
    std::vector<VirtualDesktop> out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out.push_back({ids[i], i < names.size() ? names[i] : std::string()});
    }
    return out;
  }

  Result<DesktopId> create() override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    const Window root = DefaultRootWindow(d);
    auto n = cardinal(d, root, "_NET_NUMBER_OF_DESKTOPS");
    if (!n) return unexpected("the window manager does not count its desktops");
    const unsigned long wanted = *n + 1;
    if (!confirmed([&] { client_message(d, root, "_NET_NUMBER_OF_DESKTOPS", long(wanted), 0); },
                   [&] { return cardinal(d, root, "_NET_NUMBER_OF_DESKTOPS") == wanted; })) {
      return unexpected("the window manager did not add a desktop");
    }
    VELQ_ASSIGN_OR_RETURN(auto ids, read_ids(d));
    if (ids.size() < wanted) return unexpected("the new desktop went away");
    return ids[wanted - 1];
  }

  Result<void> rename(const DesktopId& desktop, const std::string& name) override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    VELQ_ASSIGN_OR_RETURN(auto index, index_of(d, desktop));
    VELQ_ASSIGN_OR_RETURN(auto ids, read_ids(d));
    auto names = read_names(d);
    names.resize(ids.size());
    names[index] = name;
    if (!confirmed([&] { write_names(d, names); },
                   [&] {
                     auto now = read_names(d);
                     return now.size() > index && now[index] == name;
                   })) {
      return unexpected("the window manager did not take the desktop's name");
    }
    return {};
  }

  Result<void> remove(const DesktopId& desktop, const DesktopId& fallback) override {
    Display* d = nullptr;
    if (auto failed = begin(d)) return unexpected(*failed);
    if (desktop == fallback) return unexpected("a desktop cannot be its own fallback");
    const Window root = DefaultRootWindow(d);
    std::lock_guard<std::mutex> hold(g_ids_mutex);
    VELQ_ASSIGN_OR_RETURN(auto ids, read_ids_locked(d));
    const auto find = [&](const DesktopId& id) -> std::optional<unsigned long> {
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == id) return i;
      }
      return std::nullopt;
    };
    const auto gone = find(desktop);
    const auto target = find(fallback);
    if (!gone || !target) return unexpected("there is no such desktop");
    const unsigned long n = ids.size();

    // The removed desktop's windows go to the fallback; later desktops' windows shift down one,
    // so that dropping the last desktop leaves every other window where it belongs.
    const unsigned long target_after = *target > *gone ? *target - 1 : *target;
    for (Window w : client_windows(d)) {
      auto on = cardinal(d, w, "_NET_WM_DESKTOP");
      if (!on || *on == kAllDesktops || *on < *gone || *on >= n) continue;
      const unsigned long to = *on == *gone ? *target : *on - 1;
      (void)move_to(d, w, to);
    }
    if (auto current = cardinal(d, root, "_NET_CURRENT_DESKTOP"); current && *current >= *gone) {
      const unsigned long to = *current == *gone ? target_after : *current - 1;
      (void)switch_index(d, to);
    }
    auto names = read_names(d);
    names.resize(n);
    names.erase(names.begin() + static_cast<long>(*gone));
    write_names(d, names);
    ids.erase(ids.begin() + static_cast<long>(*gone));
    write_ids(d, ids);
    if (!confirmed([&] { client_message(d, root, "_NET_NUMBER_OF_DESKTOPS", long(n - 1), 0); },
                   [&] { return cardinal(d, root, "_NET_NUMBER_OF_DESKTOPS") == n - 1; })) {
      return unexpected("the window manager did not remove the desktop");
    }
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
    const Window root = DefaultRootWindow(d);
    auto check = cardinals(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (!check || check->empty()) return "no window manager with virtual desktops runs";
    auto self = cardinals(d, static_cast<Window>((*check)[0]), "_NET_SUPPORTING_WM_CHECK",
                          XA_WINDOW);
    if (!self || self->empty() || (*self)[0] != (*check)[0]) {
      return "no window manager with virtual desktops runs";
    }
    if (!cardinal(d, root, "_NET_NUMBER_OF_DESKTOPS")) {
      return "the window manager has no virtual desktops";
    }
    return std::nullopt;
  }

  static std::vector<std::string> read_names(Display* d) {
    const std::string raw = bytes_property(d, DefaultRootWindow(d), atom(d, "_NET_DESKTOP_NAMES"),
                                           atom(d, "UTF8_STRING"));
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < raw.size()) {
      std::size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      out.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  // Names are written as a pager does: the whole list on the root window.
  static void write_names(Display* d, const std::vector<std::string>& names) {
    std::string raw;
    for (const auto& name : names) {
      raw += name;
      raw += '\0';
    }
    XChangeProperty(d, DefaultRootWindow(d), atom(d, "_NET_DESKTOP_NAMES"),
                    atom(d, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size()));
    XFlush(d);
  }

  static void write_ids(Display* d, const std::vector<DesktopId>& ids) {
    std::string raw;
    for (const auto& id : ids) raw.append(reinterpret_cast<const char*>(id.bytes.data()), 16);
    const Atom name = atom(d, kIdsProperty);
    XChangeProperty(d, DefaultRootWindow(d), name, name, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size()));
    XSync(d, False);
  }

  static Result<std::vector<DesktopId>> read_ids_locked(Display* d) {
    auto n = cardinal(d, DefaultRootWindow(d), "_NET_NUMBER_OF_DESKTOPS");
    if (!n) return unexpected("the window manager does not count its desktops");
    const Atom name = atom(d, kIdsProperty);
    const std::string raw = bytes_property(d, DefaultRootWindow(d), name, name);
    std::vector<DesktopId> ids;
    for (std::size_t at = 0; at + 16 <= raw.size() && ids.size() < *n; at += 16) {
      DesktopId id;
      std::memcpy(id.bytes.data(), raw.data() + at, 16);
      ids.push_back(id);
    }
    const bool changed = ids.size() != *n || raw.size() != ids.size() * 16;
    while (ids.size() < *n) ids.push_back(random_id());
    if (changed) write_ids(d, ids);
    return ids;
  }

  static Result<std::vector<DesktopId>> read_ids(Display* d) {
    std::lock_guard<std::mutex> hold(g_ids_mutex);
    return read_ids_locked(d);
  }

  static Result<unsigned long> index_of(Display* d, const DesktopId& desktop) {
    VELQ_ASSIGN_OR_RETURN(auto ids, read_ids(d));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == desktop) return static_cast<unsigned long>(i);
    }
    return unexpected("there is no such desktop");
  }

  static Result<DesktopId> id_at(Display* d, unsigned long index) {
    VELQ_ASSIGN_OR_RETURN(auto ids, read_ids(d));
    if (index >= ids.size()) return unexpected("there is no such desktop");
    return ids[index];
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
