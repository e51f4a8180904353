// A window program for the desktop tests: one or more top-level windows with the properties the
// options ask for, a log of the keys and buttons it receives, and, when run under a browser's
// name (or with --browser), F11 toggling full screen and ctrl+n opening another window, and an
// address bar: ctrl+l or alt+d focus it, typed text goes into it, Return shows the title
// "Page of <host> - Fake" and ctrl+t "New Tab - Fake". In browser mode an address among the
// arguments (as a browser is started with pages) gives that title at once, and the arguments
// are appended as one line to $VELQ_BROWSER_LOG when that is set.
// Prints "window 0x<id>" once per window after mapping it, then serves events until killed.
//
//   --title T  --size WxH  --at X,Y  --count N      windows made (titles "T", "T 2", ...)
//   --no-pid  --wm-name-only  --borderless  --skip-taskbar  --no-input (never takes the focus)
//   --type NAME (e.g. UTILITY, DESKTOP)  --transient-for ID  --desktop N
//   --close honour|ignore|absent  --log FILE  --browser
//   --ignore-ctrl-l  --no-address-bar  --frozen-title        address bar modes
//   --wallpaper RRGGBB   no window: puts up a root pixmap of that colour as a wallpaper setter
//                        does (the previous setter's freed, both root ids named) and exits
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace {

struct Options {
  std::string title = "Fixture";
  int width = 400, height = 300, x = 40, y = 40, count = 1;
  bool pid = true, net_name = true, borderless = false, skip_taskbar = false, browser = false;
  bool ctrl_l = true, address_bar = true, title_changes = true, input = true;
  std::string type, close = "honour", log;
  unsigned long transient_for = 0;
  long desktop = -1;
  std::optional<std::string> page;  // the first address among the arguments
  std::optional<unsigned long> wallpaper;  // 0xRRGGBB
};

Display* d;
Options opt;
std::set<Window> windows;
FILE* log_file = nullptr;

Atom atom(const char* name) { return XInternAtom(d, name, False); }

// The character a keysym types, for the log; empty for keys that type none.
std::string typed(KeySym ks) {
  std::string out;
  if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff))
    velq::append_utf8(out, static_cast<char32_t>(ks));
  if ((ks & 0xff000000ul) == 0x01000000ul)
    velq::append_utf8(out, static_cast<char32_t>(ks & 0xffffff));
  return out;
}

void note(const std::string& line) {
  if (!log_file) return;
  std::fprintf(log_file, "%s\n", line.c_str());
  std::fflush(log_file);
}

Window make_window(const std::string& title, int index) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), opt.x + 30 * index, opt.y + 30 * index,
                                 opt.width, opt.height, 0, 0, 0x808080);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
  if (opt.net_name) {
    XChangeProperty(d, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  }
  XStoreName(d, w, title.c_str());
  XClassHint hint{const_cast<char*>("fixture"), const_cast<char*>("Fixture")};
  XSetClassHint(d, w, &hint);
  XWMHints wm{};
  wm.flags = InputHint;
  wm.input = opt.input ? True : False;
  XSetWMHints(d, w, &wm);
  if (opt.pid) {
    long pid = getpid();
    XChangeProperty(d, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  }
  std::vector<Atom> protocols = {atom("_NET_WM_PING")};
  if (opt.close != "absent") protocols.push_back(atom("WM_DELETE_WINDOW"));
  XSetWMProtocols(d, w, protocols.data(), static_cast<int>(protocols.size()));
  if (!opt.type.empty()) {
    Atom type = atom(("_NET_WM_WINDOW_TYPE_" + opt.type).c_str());
    XChangeProperty(d, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
  }
  if (opt.skip_taskbar) {
    Atom state = atom("_NET_WM_STATE_SKIP_TASKBAR");
    XChangeProperty(d, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&state), 1);
  }
  if (opt.transient_for) XSetTransientForHint(d, w, opt.transient_for);
  if (opt.desktop >= 0) {
    long desk = opt.desktop;
    XChangeProperty(d, w, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&desk), 1);
  }
  if (opt.borderless) {
    long hints[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
    XChangeProperty(d, w, atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
  }
  XMapWindow(d, w);
  XSync(d, False);
  windows.insert(w);
  std::printf("window 0x%lx\n", w);
  std::fflush(stdout);
  return w;
}

void set_title(Window w, const std::string& title) {
  XChangeProperty(d, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XStoreName(d, w, title.c_str());
  XFlush(d);
}

// "Page of <host> - Fake" for an address such as https://host/path.
std::string page_title(const std::string& address) {
  const std::size_t scheme = address.find("://");
  std::string host = address.substr(scheme == std::string::npos ? 0 : scheme + 3);
  return "Page of " + host.substr(0, host.find('/')) + " - Fake";
}

// The address bar of the browser mode: which keys focus it and what Return shows.
struct AddressBar {
  bool focused = false;
  std::string text;

  void key(Window w, KeySym ks, unsigned state, const std::string& typed_text) {
    const bool ctrl = state & ControlMask, alt = state & Mod1Mask;
    if (opt.address_bar && ((ctrl && ks == XK_l && opt.ctrl_l) || (alt && ks == XK_d))) {
      focused = true;
      text.clear();
    } else if (ks == XK_Escape) {
      focused = false;
    } else if (ctrl && ks == XK_t) {
      set_title(w, "New Tab - Fake");
    } else if ((ks == XK_Return || ks == XK_KP_Enter) && focused) {
      focused = false;
      if (opt.title_changes) set_title(w, page_title(text));
    } else if (focused && !ctrl && !alt) {
      text += typed_text;
    }
  }
};
AddressBar bar;

void toggle_full_screen(Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom("_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // toggle
  e.xclient.data.l[1] = static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN"));
  e.xclient.data.l[3] = 1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

bool browser_name() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = 0;
  const char* stem = std::strrchr(path, '/');
  stem = stem ? stem + 1 : path;
  for (const char* name : {"chromium", "chrome", "firefox", "firefox-esr", "brave", "vivaldi"}) {
    if (std::strcmp(stem, name) == 0) return true;
  }
  return false;
}

void parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--title")
      opt.title = next();
    else if (a == "--size")
      std::sscanf(next().c_str(), "%dx%d", &opt.width, &opt.height);
    else if (a == "--at")
      std::sscanf(next().c_str(), "%d,%d", &opt.x, &opt.y);
    else if (a == "--count")
      opt.count = std::atoi(next().c_str());
    else if (a == "--no-pid")
      opt.pid = false;
    else if (a == "--wm-name-only")
      opt.net_name = false;
    else if (a == "--borderless")
      opt.borderless = true;
    else if (a == "--skip-taskbar")
      opt.skip_taskbar = true;
    else if (a == "--no-input")
      opt.input = false;
    else if (a == "--type")
      opt.type = next();
    else if (a == "--transient-for")
      opt.transient_for = std::strtoul(next().c_str(), nullptr, 0);
    else if (a == "--desktop")
      opt.desktop = std::atol(next().c_str());
    else if (a == "--close")
      opt.close = next();
    else if (a == "--log")
      opt.log = next();
    else if (a == "--browser")
      opt.browser = true;
    else if (a == "--ignore-ctrl-l")
      opt.ctrl_l = false;
    else if (a == "--no-address-bar")
      opt.address_bar = false;
    else if (a == "--frozen-title")
      opt.title_changes = false;
    else if (a == "--wallpaper")
      opt.wallpaper = std::strtoul(next().c_str(), nullptr, 16);
    else if (a.find("://") != std::string::npos && !opt.page)
      opt.page = a;
  }
}

unsigned long root_pixmap_id(const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0, id = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), atom(name), 0, 1, False, XA_PIXMAP, &type,
                         &format, &n, &after, &data) == Success &&
      data && format == 32 && n == 1) {
    id = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return id;
}

// As Esetroot-style setters do: the pixmap outlives this client, named in both root ids.
int put_up_wallpaper(unsigned long rgb) {
  const Window root = DefaultRootWindow(d);
  const unsigned long old = root_pixmap_id("ESETROOT_PMAP_ID");
  if (old && old == root_pixmap_id("_XROOTPMAP_ID")) XKillClient(d, old);
  const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
  const Pixmap pixmap = XCreatePixmap(d, root, w, h, DefaultDepth(d, 0));
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, pixmap, gc, 0, 0, w, h);
  XFreeGC(d, gc);
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
    XChangeProperty(d, root, atom(name), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
  }
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  XSetCloseDownMode(d, RetainPermanent);
  XCloseDisplay(d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  parse(argc, argv);
  opt.browser = opt.browser || browser_name();
  if (opt.browser && opt.page) opt.title = page_title(*opt.page);
  if (const char* browser_log = std::getenv("VELQ_BROWSER_LOG"); browser_log && opt.browser) {
    if (FILE* f = std::fopen(browser_log, "a")) {
      std::string line = "started";
      for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  d = XOpenDisplay(nullptr);
  if (!d) return 1;
  if (opt.wallpaper) return put_up_wallpaper(*opt.wallpaper);
  if (!opt.log.empty()) log_file = std::fopen(opt.log.c_str(), "a");
  for (int i = 0; i < opt.count; ++i) {
    make_window(i == 0 ? opt.title : opt.title + " " + std::to_string(i + 1), i);
  }
  int opened = opt.count;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == KeyPress || e.type == KeyRelease) {
      char buffer[32];
      KeySym ks = 0;
      XLookupString(&e.xkey, buffer, sizeof buffer, &ks, nullptr);
      const bool press = e.type == KeyPress;
      note(std::string(press ? "press " : "release ") + std::to_string(e.xkey.keycode) + " " +
           std::to_string(e.xkey.time) + " " + typed(ks));
      if (!press || !opt.browser) continue;
      if (ks == XK_F11) toggle_full_screen(e.xkey.window);
      bar.key(e.xkey.window, ks, e.xkey.state, typed(ks));
      if ((ks == XK_n || ks == XK_N) && (e.xkey.state & ControlMask)) {
        ++opened;
        make_window("New window " + std::to_string(opened), opened - 1);
      }
    } else if (e.type == ButtonPress || e.type == ButtonRelease) {
      note(std::string(e.type == ButtonPress ? "button-press " : "button-release ") +
           std::to_string(e.xbutton.button));
    } else if (e.type == ClientMessage && e.xclient.message_type == atom("WM_PROTOCOLS")) {
      Atom what = static_cast<Atom>(e.xclient.data.l[0]);
      if (what == atom("_NET_WM_PING")) {
        XEvent reply = e;
        reply.xclient.window = DefaultRootWindow(d);
        XSendEvent(d, DefaultRootWindow(d), False,
                   SubstructureNotifyMask | SubstructureRedirectMask, &reply);
        XFlush(d);
      } else if (what == atom("WM_DELETE_WINDOW") && opt.close == "honour") {
        XDestroyWindow(d, e.xclient.window);
        XSync(d, False);
        windows.erase(e.xclient.window);
        if (windows.empty()) return 0;
      }
    }
  }
}
