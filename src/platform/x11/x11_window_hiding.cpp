// Hiding windows by withdrawing them (the window manager unmaps and unlists them) and showing
// them again by mapping them with a user time of 0, so they do not take the focus. Each hidden
// window carries a mark of ours, so a run that lost its list (killed, its record unreadable)
// still finds them; the mark dies with the window, so a reused id is never taken for it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>
#include <vector>

#include "platform/window_hiding.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_properties.h"

namespace velq::platform {
namespace {

constexpr const char* kHiddenMark = "_VELQ_HIDDEN_WINDOW";  // window: CARDINAL 1

class X11WindowHiding final : public WindowHiding {
 public:
  ~X11WindowHiding() override {
    if (!d_) return;
    unwatch_errors(d_);
    XCloseDisplay(d_);
  }

  void hide(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open() || !exists(window)) return;
    const long mark = 1;
    XChangeProperty(d_, window, XInternAtom(d_, kHiddenMark, False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&mark), 1);
    XWithdrawWindow(d_, window, DefaultScreen(d_));
    (void)had_error(d_);
  }

  void show(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open() || !exists(window)) return;
    show_now(window);
  }

  // A withdrawn window is the root's child again; under a manager that keeps its frame, deeper.
  void show_marked() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open()) return;
    std::vector<Window> found;
    find_marked(DefaultRootWindow(d_), 3, found);
    for (const Window w : found) show_now(w);
  }

  bool is_window(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return open() && exists(window);
  }

  std::uint32_t owner_pid(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open()) return 0;
    return x11_window_pid(d_, window);
  }

  bool is_dialog(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open()) return false;
    return x11_first_item(d_, window, XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM) ==
           XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  }

 private:
  bool open() {
    if (d_) return true;
    d_ = XOpenDisplay(nullptr);
    if (d_) watch_errors(d_);
    return d_ != nullptr;
  }

  void show_now(Window window) {
    XDeleteProperty(d_, window, XInternAtom(d_, kHiddenMark, False));
    const long zero = 0;
    XChangeProperty(d_, window, XInternAtom(d_, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&zero), 1);
    XMapWindow(d_, window);
    (void)had_error(d_);
  }

  void find_marked(Window parent, int depth, std::vector<Window>& found) {
    const Atom mark = XInternAtom(d_, kHiddenMark, False);
    Window root_back = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d_, parent, &root_back, &up, &children, &count) || had_error(d_)) return;
    for (unsigned int i = 0; i < count; ++i) {
      if (x11_first_item(d_, children[i], mark, XA_CARDINAL) == 1ul) {
        found.push_back(children[i]);
      } else if (depth > 1) {
        find_marked(children[i], depth - 1, found);
      }
    }
    if (children) XFree(children);
  }

  bool exists(WindowId window) {
    if (!window) return false;
    XWindowAttributes attributes;
    const bool got = XGetWindowAttributes(d_, window, &attributes) != 0;
    return !had_error(d_) && got;
  }

  std::mutex mutex_;
  Display* d_ = nullptr;
};

}  // namespace

std::unique_ptr<WindowHiding> make_x11_window_hiding() {
  return std::make_unique<X11WindowHiding>();
}

}  // namespace velq::platform
