#include "platform/x11/x11_errors.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <utility>

namespace velq::platform {
namespace {

std::mutex g_errors_mutex;
std::map<Display*, bool> g_errors;  // connection -> an error arrived since the last check
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_handler_once;

int note_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> hold(g_errors_mutex);
    auto it = g_errors.find(display);
    if (it != g_errors.end()) {
      it->second = true;
      return 0;
    }
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

}  // namespace

void watch_errors(Display* display) {
  std::call_once(g_handler_once, [] { g_previous_handler = XSetErrorHandler(note_x_error); });
  std::lock_guard<std::mutex> hold(g_errors_mutex);
  g_errors[display] = false;
}

void unwatch_errors(Display* display) {
  std::lock_guard<std::mutex> hold(g_errors_mutex);
  g_errors.erase(display);
}

bool had_error(Display* display) {
  XSync(display, False);
  return take_error(display);
}

bool take_error(Display* display) {
  std::lock_guard<std::mutex> hold(g_errors_mutex);
  return std::exchange(g_errors[display], false);
}

}  // namespace velq::platform
