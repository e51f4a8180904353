// The shell with this build's own microphones (with no sound server) and focus sessions (on
// fakes of the desktop): they answer honestly that nothing is there.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dictation/dictation.h"
#include "focus/focus.h"
#include "fakes/fake_focus_ports.h"
#include "fakes/fake_virtual_desktops.h"
#include "shell_harness.h"

namespace velq::shell {
namespace {

// A desktop without windows.
class NoWindows final : public platform::WindowList {
 public:
  std::vector<platform::WindowId> windows() override { return {}; }
  platform::WindowSnapshot snapshot() override { return {}; }
  platform::WindowId foreground() override { return 0; }
  platform::WindowState state(platform::WindowId) override { return {}; }
  std::uint32_t pid(platform::WindowId) override { return 0; }
  std::string title(platform::WindowId) override { return {}; }
  std::vector<std::string> class_names(platform::WindowId) override { return {}; }
  std::string role(platform::WindowId) override { return {}; }
  Rect frame_rect(platform::WindowId) override { return {}; }
  Rect client_rect(platform::WindowId) override { return {}; }
  Rect monitor_rect(platform::WindowId) override { return {}; }
  Rect work_area(platform::WindowId) override { return {}; }
  std::vector<Monitor> monitor_areas() override { return {}; }
  platform::WindowId window_under_pointer() override { return 0; }
  double scale() override { return 1.0; }
  std::string process_image(std::uint32_t) override { return {}; }
  std::uint32_t own_pid() override { return 1; }
  platform::WindowId focus_within(platform::WindowId) override { return 0; }
  std::uint32_t idle_ms() override { return 0; }
  platform::WindowManagerTraits window_manager() override { return {}; }
  void activate(platform::WindowId) override {}
  void minimize(platform::WindowId) override {}
  void maximize(platform::WindowId) override {}
  void restore(platform::WindowId) override {}
  void move_resize(platform::WindowId, int, int, int, int) override {}
  int move(platform::WindowId, int, int) override { return 0; }
  bool close(platform::WindowId) override { return false; }
  void ping(platform::WindowId, std::chrono::milliseconds) override {}
};

TEST(ThisBuild, NoMicrophoneAndNoFocusSession) {
  // No sound server to be found, even under a test desktop that runs one.
  setenv("PULSE_SERVER", "unix:/nonexistent/velq-no-sound-server", 1);
  ShellHarness h;
  // Kept to the end of the process, as the harness keeps its fakes.
  auto& microphones = *dictation::make_microphones().release();
  static NoWindows windows;
  static fakes::FakeWindowHiding hiding;
  static fakes::FakeVirtualDesktops desktops;
  static fakes::FakeBackground background;
  static fakes::FakePrograms programs;
  static fakes::FakePtyProbe ptys;
  auto& focus =
      *focus::make_focus(focus::FocusPorts{h.app, h.desktop, windows, hiding, desktops, background,
                                           programs, h.clock, h.focus_file().parent_path(), ptys})
           .release();
  h.shell = std::make_unique<Shell>(ShellPorts{h.app, h.app, h.desktop, h.keys, microphones,
                                               h.paster, focus, h.auth, h.tools, h.urls, h.clock,
                                               h.settings_file(), h.focus_file()});
  ASSERT_TRUE(h.shell->setup_app());
  auto bar = std::make_shared<fakes::FakeChannel>();
  h.channels["__CHANNEL__:3"] = bar;
  ASSERT_EQ(h.call("listen", R"({"channel":"__CHANNEL__:3"})"), ok("null"));

  EXPECT_EQ(h.call("microphones"), ok("[]"));
  EXPECT_EQ(h.call("press", R"({"action":"start"})"), ok("null"));
  EXPECT_EQ(h.call("automate", R"({"on":true})"), ok("null"));
  const std::string no_mic =
      R"({"kind":"error","message":"No microphone was found. Plug one in and try again."})";
  EXPECT_EQ(bar->take(), (std::vector<std::string>{R"({"kind":"begin","mode":"free"})", no_mic,
                                                   no_mic}));
  EXPECT_EQ(h.shell->velq().dictation.lock()->phase, DictationPhase::kIdle);

  const Reply state = h.call("focus", R"({"args":{"action":"state"}})");
  ASSERT_TRUE(state.ok);
  auto status = parse_json(state.text);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->value["active"], false);
  EXPECT_EQ(status->value["supported"], true);
  EXPECT_EQ(h.call("focus", R"({"args":{"action":"end"}})"),
            ok(R"({"error":"No focus session is on."})"));
  EXPECT_EQ(h.call("focus", R"({"args":{"action":"rect","rect":[1,2,3,4]}})"),
            ok(R"({"done":true})"));
  EXPECT_EQ(focus::PILL_RECT.copy(), (std::array<double, 4>{1, 2, 3, 4}));
  focus::PILL_RECT.set({0, 0, 0, 0});
}

}  // namespace
}  // namespace velq::shell
