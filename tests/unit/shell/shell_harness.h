// A shell over fakes, with a data folder of its own, and a way to call its commands as a page
// does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "base/files.h"
#include "fakes/fake_app_windows.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_ports.h"
#include "fakes/temp_dir.h"
#include "framework/call.h"
#include "framework/grants.h"
#include "shell/shell.h"

namespace velq::shell {

// Waits (at most 10 s) until `ready` holds, for work that a thread of the shell does.
template <class Pred>
bool eventually(Pred ready) {
  for (int i = 0; i < 10000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ready();
}

// Writes a fixture file, with its folders.
inline void put(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}
// A file's bytes, or "<none>".
inline std::string contents(const std::filesystem::path& file) {
  return read_file(file).value_or(std::string("<none>"));
}

struct Reply {
  bool ok = false;
  std::string text;  // the answer's JSON text, or the error text
  bool operator==(const Reply&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Reply& r) {
  return out << (r.ok ? "ok " : "error ") << r.text;
}
inline Reply ok(std::string text) { return {true, std::move(text)}; }
inline Reply error(std::string text) { return {false, std::move(text)}; }

// Threads of one purpose that the shell starts may run past a test's end (they never stop in
// the real program either), so the fakes and the shell they use are never freed: each harness
// keeps them in a record that lives to the end of the process.
struct ShellWorld {
  fakes::FakeApp app;
  fakes::FakeDesktop desktop;
  fakes::FakeKeyboardHook keys;
  fakes::FakeMicrophones mics;
  fakes::FakePaster paster;
  fakes::FakeFocus focus;
  fakes::FakeAuth auth;
  fakes::FakeTools tools;
  fakes::FakeUrlOpener urls;
  fakes::FakeClock clock;
  std::unique_ptr<Shell> shell;
};

inline ShellWorld& new_world() {
  // Not even freed at exit, while parked threads may still hold them.
  static auto* mutex = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<ShellWorld>>;
  std::lock_guard<std::mutex> hold(*mutex);
  kept->push_back(std::make_unique<ShellWorld>());
  return *kept->back();
}

class ShellHarness {
 public:
  ShellHarness() {
    app.monitors = {fakes::whole_monitor({0, 0, 1920, 1040})};
    app.cursor = Point{100, 100};
  }
  std::filesystem::path settings_file() const { return root / "data" / "settings.json"; }
  std::filesystem::path focus_file() const { return root / "data" / "focus.json"; }

  Shell& make() {
    shell = std::make_unique<Shell>(ShellPorts{app, app, desktop, keys, mics, paster, focus, auth,
                                               tools, urls, clock, settings_file(), focus_file(),
                                               desktop_note, modifier_chords});
    return *shell;
  }
  Shell& start() {
    make();
    auto done = shell->setup_app();
    EXPECT_TRUE(done) << (done ? "" : done.error());
    return *shell;
  }

  struct Answered {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    bool handled = true;
    Reply reply;
  };

  // Hands a call to the handler without waiting for its answer.
  std::shared_ptr<Answered> begin_call(const std::string& name, std::string_view body = "{}",
                                       bool bytes = false) {
    auto state = std::make_shared<Answered>();
    CommandCall call;
    call.name = name;
    if (!bytes) {
      auto doc = parse_json(body);
      EXPECT_TRUE(doc) << body;
      if (doc) {
        auto held = std::make_shared<JsonDoc>(std::move(*doc));
        call.json = &held->value;
        call.duplicates = held->duplicates.get();
        call.owner = held;
      }
    }
    call.channel = [this](const std::string& text) -> Result<std::shared_ptr<PageChannel>> {
      auto id = framework::parse_channel_id(text);
      if (!id) return unexpected(id.error());
      auto it = channels.find(text);
      if (it == channels.end()) return unexpected("no such channel");
      return it->second;
    };
    call.respond = [state](Result<std::string> answer) {
      std::lock_guard<std::mutex> hold(state->mutex);
      ++state->count;
      state->reply = answer ? Reply{true, *answer} : Reply{false, answer.error()};
      state->changed.notify_all();
    };
    if (!shell->handle_command(call)) {
      state->handled = false;
      state->count = 1;
      state->reply = error(framework::not_found_error(name));
    }
    return state;
  }

  // The call's one answer (the framework's own text for a name the handler declined).
  Reply wait(const std::shared_ptr<Answered>& state) {
    EXPECT_TRUE(fakes::wait_until(state->mutex, state->changed, [&] { return state->count > 0; }))
        << "a call was not answered";
    std::lock_guard<std::mutex> hold(state->mutex);
    EXPECT_EQ(state->count, 1);
    return state->reply;
  }

  Reply call(const std::string& name, std::string_view body = "{}", bool bytes = false) {
    return wait(begin_call(name, body, bytes));
  }

  fakes::TempDir temp;
  const std::filesystem::path& root = temp.path();
  ShellWorld& world = new_world();
  fakes::FakeApp& app = world.app;
  fakes::FakeDesktop& desktop = world.desktop;
  fakes::FakeKeyboardHook& keys = world.keys;
  fakes::FakeMicrophones& mics = world.mics;
  fakes::FakePaster& paster = world.paster;
  fakes::FakeFocus& focus = world.focus;
  fakes::FakeAuth& auth = world.auth;
  fakes::FakeTools& tools = world.tools;
  fakes::FakeUrlOpener& urls = world.urls;
  fakes::FakeClock& clock = world.clock;
  std::string desktop_note;  // the ports' sentence of an unfinished desktop set-up
  bool modifier_chords = true;  // whether the session's keyboard reports modifiers alone
  std::unique_ptr<Shell>& shell = world.shell;
  std::map<std::string, std::shared_ptr<PageChannel>> channels;
};

}  // namespace velq::shell
