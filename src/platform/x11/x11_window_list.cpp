#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "platform/window_frames.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_window_facts.h"
#include "platform/x11/x11_wm_traits.h"

namespace velq::platform {
namespace {

constexpr long kSourcePager = 2;  // EWMH source indication: a direct user action
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;

class X11WindowList final : public WindowList {
 public:
  explicit X11WindowList(std::string display_name) : display_name_(std::move(display_name)) {}
  ~X11WindowList() override {
    facts_.reset();
    if (display_) {
      unwatch_errors(display_);
      XCloseDisplay(display_);
    }
  }

  std::vector<WindowId> windows() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return {};
    return facts_->stacking();
  }

  WindowSnapshot snapshot() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return {};
    return facts_->snapshot();
  }

  WindowId foreground() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return 0;
    auto active = prop32(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : active[0];
  }

  WindowState state(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return {};
    return facts_->window(window, kX11State).state;
  }

  std::uint32_t pid(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return 0;
    return facts_->window(window, kX11Pid).pid;
  }

  std::string title(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return {};
    return facts_->window(window, kX11Title).title;
  }

  std::vector<std::string> class_names(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> out;
    if (!connect()) return out;
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint)) {
      if (hint.res_name) out.emplace_back(hint.res_name);
      if (hint.res_class) out.emplace_back(hint.res_class);
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    take_error(display_);
    return out;
  }

  std::string role(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string out;
    if (!connect()) return out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "WM_WINDOW_ROLE", False), 0, 64,
                           False, XA_STRING, &type, &format, &count, &after, &data) == Success &&
        data) {
      if (type == XA_STRING && format == 8) out.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    take_error(display_);
    return out;
  }

  Rect frame_rect(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return {};
    return facts_->window(window, kX11Geometry).frame;
  }

  Rect client_rect(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return {};
    return facts_->window(window, kX11Geometry).client;
  }

  Rect monitor_rect(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return {};
    return facts_->window(window, kX11Geometry).monitor;
  }

  Rect work_area(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return {};
    const Rect monitor = facts_->window(window, kX11Geometry).monitor;
    for (const Monitor& m : facts_->work_areas()) {
      if (m.area == monitor) return m.work;
    }
    return monitor;
  }

  std::vector<Monitor> monitor_areas() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return {};
    return facts_->work_areas();
  }

  WindowId window_under_pointer() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return 0;
    Window root, child;
    int x, y, wx, wy;
    unsigned mask;
    if (!XQueryPointer(display_, root_, &root, &child, &x, &y, &wx, &wy, &mask) || !child) {
      had_error(display_);
      return 0;
    }
    WindowId found = client_inside(child, 0);
    had_error(display_);
    return found;
  }

  double scale() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return 1.0;
    const char* resources = XResourceManagerString(display_);
    if (!resources) return 1.0;
    double dpi = 96;
    std::string text(resources);
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.rfind("Xft.dpi:", 0) == 0) dpi = std::strtod(line.c_str() + 8, nullptr);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return std::max(dpi, 96.0) / 96.0;
  }

  std::string process_image(std::uint32_t pid) override {
    if (pid == 0) return {};
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[PATH_MAX];
    ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
      path.resize(path.size() - kDeleted.size());
    }
    return utf8_lossy(path);
  }

  std::uint32_t own_pid() override { return static_cast<std::uint32_t>(getpid()); }

  WindowId focus_within(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect() || window == 0) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    for (Window at = focus; at != 0 && at != root_;) {
      if (at == window) return focus;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, at, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      at = parent;
    }
    take_error(display_);
    return 0;
  }

  std::uint32_t idle_ms() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return 0;
    int event_base, error_base;
    if (!XScreenSaverQueryExtension(display_, &event_base, &error_base)) return 0;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return 0;
    std::uint32_t idle = 0;
    if (XScreenSaverQueryInfo(display_, root_, info)) idle = static_cast<std::uint32_t>(info->idle);
    XFree(info);
    return idle;
  }

  WindowManagerTraits window_manager() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return {};
    return x11_wm_traits(display_);
  }

  void activate(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return;
    auto active = prop32(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    root_message(window, "_NET_ACTIVE_WINDOW", kSourcePager, CurrentTime,
                 active.empty() ? 0 : static_cast<long>(active[0]));
    // Such a manager hears of the pointer entering the window, which it follows; the pointer
    // itself stays where it is.
    if (x11_wm_traits(display_).pointer_focus) {
      XEvent e{};
      e.xcrossing.type = EnterNotify;
      e.xcrossing.window = window;
      e.xcrossing.root = root_;
      e.xcrossing.time = CurrentTime;
      e.xcrossing.mode = NotifyNormal;
      e.xcrossing.detail = NotifyAncestor;
      e.xcrossing.same_screen = True;
      e.xcrossing.focus = False;
      XSendEvent(display_, window, False, EnterWindowMask, &e);
      XFlush(display_);
      had_error(display_);
    }
  }

  void minimize(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return;
    XIconifyWindow(display_, window, DefaultScreen(display_));
    had_error(display_);
  }

  void maximize(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return;
    set_maximized(window, kStateAdd);
  }

  void restore(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return;
    auto states = prop32(window, "_NET_WM_STATE", XA_ATOM);
    if (std::find(states.begin(), states.end(), atom("_NET_WM_STATE_HIDDEN")) != states.end()) {
      root_message(window, "_NET_ACTIVE_WINDOW", kSourcePager, CurrentTime, 0);
    }
    set_maximized(window, kStateRemove);
  }

  void move_resize(WindowId window, int x, int y, int width, int height) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return;
    // The request takes the frame's corner but the client's size; a window that draws its own
    // frame is asked for its shadow's room as well.
    const Rect r = move_resize_request({x, y, width, height}, extents(window, "_GTK_FRAME_EXTENTS"),
                                       extents(window, "_NET_FRAME_EXTENTS"));
    long flags = NorthWestGravity | (0xF << 8) | (kSourcePager << 12);
    root_message(window, "_NET_MOVERESIZE_WINDOW", flags, r.x, r.y, r.width, r.height);
  }

  int move(WindowId window, int x, int y) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect()) return 1;
    if (!managed(window)) return 1400;  // no such window
    const EdgeWidths shadow = extents(window, "_GTK_FRAME_EXTENTS");
    long flags = NorthWestGravity | (0x3 << 8) | (kSourcePager << 12);
    return root_message(window, "_NET_MOVERESIZE_WINDOW", flags, x - shadow.left, y - shadow.top,
                        0, 0)
               ? 0
               : 1400;
  }

  bool close(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!connect() || !managed(window)) return false;
    if (!takes_protocol(window, "WM_DELETE_WINDOW") && !only_window_of_client(window)) {
      return false;
    }
    root_message(window, "_NET_CLOSE_WINDOW", CurrentTime, kSourcePager);
    return true;
  }

  void ping(WindowId window, std::chrono::milliseconds timeout) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!connect() || !takes_protocol(window, "_NET_WM_PING")) return;
    }
    // The answer comes to the root window: listen on a connection of its own for the wait.
    Display* d = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!d) return;
    watch_errors(d);
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    const long stamp = static_cast<long>(++ping_serial_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "_NET_WM_PING", False));
    e.xclient.data.l[1] = stamp;
    e.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
    const auto start = std::chrono::steady_clock::now();
    bool answered = false;
    while (!answered) {
      while (!answered && XPending(d)) {
        XEvent in;
        XNextEvent(d, &in);
        answered = in.type == ClientMessage && in.xclient.data.l[1] == stamp &&
                   static_cast<WindowId>(in.xclient.data.l[2]) == window;
      }
      if (answered) break;
      auto left = timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start);
      if (left.count() <= 0) break;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
    unwatch_errors(d);
    XCloseDisplay(d);
  }

 private:
  bool connect() {
    if (display_) return true;
    display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!display_) return false;
    watch_errors(display_);
    root_ = DefaultRootWindow(display_);
    int event_base, error_base, major = 0, minor = 0;
    const bool randr_monitors = XRRQueryExtension(display_, &event_base, &error_base) &&
                                XRRQueryVersion(display_, &major, &minor) &&
                                (major > 1 || (major == 1 && minor >= 5));
    facts_ = std::make_unique<X11WindowFacts>(display_, randr_monitors);
    return true;
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // A 32-bit property as unsigned values (Xlib hands them over sign-extended in longs).
  std::vector<unsigned long> prop32(Window w, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display_, w, atom(name), 0, 1 << 16, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data) {
      if (format == 32) {
        auto* p = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) out.push_back(p[i] & 0xFFFFFFFFul);
      }
      XFree(data);
    }
    take_error(display_);
    return out;
  }

  bool managed(WindowId window) {
    if (window == 0) return false;
    auto clients = prop32(root_, "_NET_CLIENT_LIST", XA_WINDOW);
    return std::find(clients.begin(), clients.end(), window) != clients.end();
  }

  // Widths of a frame (`name`: _NET_FRAME_EXTENTS) or shadow (_GTK_FRAME_EXTENTS); zeros when
  // unset or past belief.
  EdgeWidths extents(WindowId window, const char* name) {
    const auto values = prop32(window, name, XA_CARDINAL);
    const std::vector<std::uint32_t> items(values.begin(), values.end());
    return edge_widths(items).value_or(EdgeWidths{});
  }

  // The window with WM_STATE at or inside `w` (a window manager's frame holds its client).
  WindowId client_inside(Window w, int depth) {
    if (!prop32(w, "WM_STATE", atom("WM_STATE")).empty()) return w;
    if (depth >= 4) return 0;
    Window root, parent, *kids = nullptr;
    unsigned count = 0;
    WindowId found = 0;
    if (XQueryTree(display_, w, &root, &parent, &kids, &count)) {
      for (unsigned i = count; i-- > 0 && !found;) found = client_inside(kids[i], depth + 1);
      if (kids) XFree(kids);
    }
    return found;
  }

  bool takes_protocol(WindowId window, const char* name) {
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(display_, window, &protocols, &count) && protocols) {
      Atom wanted = atom(name);
      for (int i = 0; i < count; ++i) found = found || protocols[i] == wanted;
      XFree(protocols);
    }
    take_error(display_);
    return found;
  }

  // The window manager ends a client whose window takes no close request: allowed only when
  // that client has no other managed window.
  bool only_window_of_client(WindowId window) {
    int count = 0;
    XResClient* owners = nullptr;
    unsigned long mask = 0;
    // XResQueryClients answers non-zero on success (unlike XResQueryClientIds).
    if (XResQueryClients(display_, &count, &owners) != 0 && owners) {
      for (int i = 0; i < count; ++i) {
        if ((window & ~owners[i].resource_mask) == owners[i].resource_base) {
          mask = owners[i].resource_mask;
        }
      }
      XFree(owners);
    }
    take_error(display_);
    if (mask == 0) return false;
    auto clients = prop32(root_, "_NET_CLIENT_LIST", XA_WINDOW);
    for (unsigned long other : clients) {
      if (other != window && (other & ~mask) == (window & ~mask)) return false;
    }
    return true;
  }

  void set_maximized(WindowId window, long action) {
    root_message(window, "_NET_WM_STATE", action,
                 static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                 static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), kSourcePager);
  }

  // Sends an EWMH request; false when the server refused it.
  bool root_message(WindowId window, const char* type, long a0 = 0, long a1 = 0, long a2 = 0,
                    long a3 = 0, long a4 = 0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = a0;
    e.xclient.data.l[1] = a1;
    e.xclient.data.l[2] = a2;
    e.xclient.data.l[3] = a3;
    e.xclient.data.l[4] = a4;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    return !had_error(display_);
  }

  std::mutex mutex_;
  std::string display_name_;
  Display* display_ = nullptr;
  Window root_ = 0;
  std::unique_ptr<X11WindowFacts> facts_;
  std::atomic<unsigned long> ping_serial_{0};
};

}  // namespace

std::unique_ptr<WindowList> make_x11_window_list(std::string display_name) {
  return std::make_unique<X11WindowList>(std::move(display_name));
}

}  // namespace velq::platform
