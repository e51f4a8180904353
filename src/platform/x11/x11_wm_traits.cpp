#include "platform/x11/x11_wm_traits.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_properties.h"

namespace velq::platform {
namespace {

// The managers that lay out every window themselves, by the name their check window gives.
constexpr const char* kTilingManagers[] = {
    "i3", "dwm", "bspwm", "awesome", "xmonad", "herbstluftwm", "qtile", "spectrwm", "leftwm",
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The traits of one display, on a connection of its own that watches the root's check property
// and the check window's end. Calls are serialised by `mutex`.
class Watch {
 public:
  explicit Watch(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) return;
    watch_errors(display_);
    root_ = DefaultRootWindow(display_);
    check_atom_ = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    XSelectInput(display_, root_, PropertyChangeMask);
  }
  ~Watch() {
    if (!display_) return;
    unwatch_errors(display_);
    XCloseDisplay(display_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  WindowManagerTraits traits() {
    if (!display_) return {};
    if (changed() || stale_) read();
    return traits_;
  }

  void learn(const std::function<void(WindowManagerTraits&)>& change) {
    if (!display_) return;
    if (changed() || stale_) read();
    if (traits_.running) change(traits_);
  }

 private:
  // Reads the events that came in without waiting: the check property set again, or the check
  // window destroyed.
  bool changed() {
    bool seen = false;
    while (XEventsQueued(display_, QueuedAfterReading) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == PropertyNotify && e.xproperty.window == root_ &&
          e.xproperty.atom == check_atom_) {
        seen = true;
      } else if (e.type == DestroyNotify && e.xdestroywindow.window == check_) {
        seen = true;
      }
    }
    return seen;
  }

  std::vector<unsigned long> items(Window w, const char* name, Atom type) {
    return x11_items(display_, w, XInternAtom(display_, name, False), type);
  }

  std::string text(Window w, const char* name) {
    return x11_text(display_, w, XInternAtom(display_, name, False), 4096);
  }

  void read() {
    stale_ = false;
    traits_ = {};
    const auto check = items(root_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    check_ = check.empty() ? 0 : check[0];
    if (check_ == 0) return;
    // Watch for the window's end before asking whether it is live, so an end in between is seen.
    XSelectInput(display_, check_, StructureNotifyMask);
    if (had_error(display_)) {
      check_ = 0;
      return;
    }
    const auto self = items(check_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (self.empty() || self[0] != check_) return;
    traits_.running = true;
    traits_.name = text(check_, "_NET_WM_NAME");
    if (traits_.name.empty()) traits_.name = text(check_, "WM_NAME");
    const auto supported = items(root_, "_NET_SUPPORTED", XA_ATOM);
    const auto lists = [&](const char* name) {
      return std::find(supported.begin(), supported.end(), XInternAtom(display_, name, False)) !=
             supported.end();
    };
    // Some managers keep the list without saying so: its presence counts as well.
    traits_.stacking_list =
        lists("_NET_CLIENT_LIST_STACKING") ||
        !absent(root_, "_NET_CLIENT_LIST_STACKING");
    traits_.frame_extents = lists("_NET_FRAME_EXTENTS");
    traits_.client_frames = lists("_GTK_FRAME_EXTENTS");
    traits_.tiling = x11_tiling_manager_name(traits_.name);
    traits_.pointer_focus = traits_.name == "dwm";
    traits_.settings_background = traits_.name == "GNOME Shell";
    traits_.keeps_root_picture = traits_.name == "Xfwm4";
  }

  // Whether `w` has no property `name` of any type.
  bool absent(Window w, const char* name) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 0,
                                          False, AnyPropertyType, &actual, &format, &n, &after,
                                          &data);
    if (data) XFree(data);
    take_error(display_);
    return status != Success || actual == None;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Atom check_atom_ = 0;
  Window check_ = 0;
  bool stale_ = true;
  WindowManagerTraits traits_;
};

std::mutex g_mutex;

Watch& watch_of(Display* display) {
  // Never destroyed: closing at exit a connection whose server has gone (a display a test ran
  // for a while) would end the process through Xlib's fatal I/O error.
  static auto* watches = new std::map<std::string, std::unique_ptr<Watch>>();
  const std::string name = DisplayString(display);
  auto& slot = (*watches)[name];
  if (!slot) slot = std::make_unique<Watch>(name);
  return *slot;
}

}  // namespace

WindowManagerTraits x11_wm_traits(Display* display) {
  if (!display) return {};
  std::lock_guard<std::mutex> hold(g_mutex);
  return watch_of(display).traits();
}

void x11_learn_wm_traits(Display* display,
                         const std::function<void(WindowManagerTraits&)>& learn) {
  if (!display) return;
  std::lock_guard<std::mutex> hold(g_mutex);
  watch_of(display).learn(learn);
}

bool x11_tiling_manager_name(const std::string& name) {
  const std::string wanted = lower(name);
  return std::any_of(std::begin(kTilingManagers), std::end(kTilingManagers),
                     [&](const char* known) { return wanted == known; });
}

}  // namespace velq::platform
