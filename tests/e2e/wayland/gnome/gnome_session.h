// The pieces of the GNOME Wayland session tests: a native GTK window (GDK_BACKEND=wayland) that
// prints its text (or, run from the pointer window program, the buttons it gets), and keys from
// outside through Mutter's RemoteDesktop.
#pragma once

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/desktop/eventually.h"

extern char** environ;

namespace velq::testing {

// The text window (or `program`, taking the title too) run as a native Wayland client; its
// lines are read as they come.
class NativeTextWindow {
 public:
  explicit NativeTextWindow(std::string title, std::string program = VELQ_TEXT_WINDOW) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env{"GDK_BACKEND=wayland"};
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("GDK_BACKEND=", 0) != 0) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{program.data(), title.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~NativeTextWindow() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

  // Whether the window printed `line` (a JSON string of its text, or "ready") within the bound.
  bool printed(const std::string& line, std::chrono::milliseconds limit = kDeskWait) {
    return within(limit, [&] {
      read_lines();
      for (const auto& l : lines_) {
        if (l == line) return true;
      }
      return false;
    });
  }
  const std::vector<std::string>& lines() {
    read_lines();
    return lines_;
  }

 private:
  void read_lines() {
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t at;
    while ((at = text_.find('\n')) != std::string::npos) {
      lines_.push_back(text_.substr(0, at));
      text_.erase(0, at + 1);
    }
  }

  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  std::string text_;
  std::vector<std::string> lines_;
};

// A Mutter RemoteDesktop session: evdev keycodes pressed and let go as from a keyboard.
class RemoteKeys {
 public:
  RemoteKeys() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* r = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                       "CreateSession", nullptr);
    if (!r) return;
    const gchar* path = nullptr;
    g_variant_get(r, "(&o)", &path);
    session_ = path;
    g_variant_unref(r);
    if (GVariant* s = call(session_.c_str(), kSession, "Start", nullptr)) g_variant_unref(s);
    // The seat's keyboard appears with the first event, which no one gets.
    key(42, true);
    key(42, false);
  }
  ~RemoteKeys() {
    if (!session_.empty()) {
      if (GVariant* s = call(session_.c_str(), kSession, "Stop", nullptr)) g_variant_unref(s);
    }
    if (bus_) g_object_unref(bus_);
  }
  bool ok() const { return !session_.empty(); }
  void key(std::uint32_t evdev, bool down) {
    if (GVariant* r = call(session_.c_str(), kSession, "NotifyKeyboardKeycode",
                           g_variant_new("(ub)", evdev, down))) {
      g_variant_unref(r);
    }
  }
  // Presses the keys in order and lets them go in reverse.
  void chord(const std::vector<std::uint32_t>& keys) {
    for (const auto k : keys) key(k, true);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) key(*k, false);
  }

 private:
  static constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args) {
    if (!bus_) return nullptr;
    return g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", path, iface,
                                       method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, nullptr);
  }
  GDBusConnection* bus_;
  std::string session_;
};

}  // namespace velq::testing
