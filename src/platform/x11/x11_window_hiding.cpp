// Hiding windows by withdrawing them (the window manager unmaps and unlists them) and showing
// them again by mapping them with a user time of 0, so they do not take the focus.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>

#include "platform/window_hiding.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_window_pid.h"

namespace velq::platform {
namespace {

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
    XWithdrawWindow(d_, window, DefaultScreen(d_));
    (void)had_error(d_);
  }

  void show(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open() || !exists(window)) return;
    const long zero = 0;
    XChangeProperty(d_, window, XInternAtom(d_, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&zero), 1);
    XMapWindow(d_, window);
    (void)had_error(d_);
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
    return first_item(window, "_NET_WM_WINDOW_TYPE", XA_ATOM) ==
           XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  }

 private:
  bool open() {
    if (d_) return true;
    d_ = XOpenDisplay(nullptr);
    if (d_) watch_errors(d_);
    return d_ != nullptr;
  }

  bool exists(WindowId window) {
    if (!window) return false;
    XWindowAttributes attributes;
    const bool got = XGetWindowAttributes(d_, window, &attributes) != 0;
    return !had_error(d_) && got;
  }

  unsigned long first_item(WindowId window, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(d_, window, XInternAtom(d_, name, False), 0, 1, False, type, &actual,
                           &format, &n, &after, &data) == Success &&
        !had_error(d_) && data && format == 32 && n >= 1) {
      value = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
    }
    if (data) XFree(data);
    return value;
  }

  std::mutex mutex_;
  Display* d_ = nullptr;
};

}  // namespace

std::unique_ptr<WindowHiding> make_x11_window_hiding() {
  return std::make_unique<X11WindowHiding>();
}

}  // namespace velq::platform
