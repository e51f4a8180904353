// The shell with this build's own microphones (with no sound server) and focus sessions (not
// built yet): they answer honestly that nothing is there.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dictation/dictation.h"
#include "focus/focus.h"
#include "shell_harness.h"

namespace velq::shell {
namespace {

TEST(ThisBuild, NoMicrophoneAndNoFocusSession) {
  // No sound server to be found, even under a test desktop that runs one.
  setenv("PULSE_SERVER", "unix:/nonexistent/velq-no-sound-server", 1);
  ShellHarness h;
  // Kept to the end of the process, as the harness keeps its fakes.
  auto& microphones = *dictation::make_microphones().release();
  auto& focus = *focus::make_focus(h.clock).release();
  h.shell = std::make_unique<Shell>(ShellPorts{h.app, h.desktop, h.keys, microphones, h.paster,
                                               focus, h.auth, h.tools, h.urls, h.clock,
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
  EXPECT_EQ(status->value["supported"], false);
  EXPECT_EQ(h.call("focus", R"({"args":{"action":"end"}})"),
            ok(R"({"error":"No focus session is on."})"));
  EXPECT_EQ(h.call("focus", R"({"args":{"action":"rect","rect":[1,2,3,4]}})"),
            ok(R"({"done":true})"));
  EXPECT_EQ(focus::PILL_RECT.copy(), (std::array<double, 4>{1, 2, 3, 4}));
  focus::PILL_RECT.set({0, 0, 0, 0});
}

}  // namespace
}  // namespace velq::shell
