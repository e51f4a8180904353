#include "dictation/hook.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <sstream>

#include "fakes/fake_clock.h"

namespace velq::dictation {
namespace {

using Lists = std::vector<std::vector<std::string>>;

const std::map<std::string, std::uint32_t> kCodes = {
    {"Ctrl", 162}, {"RCtrl", 163}, {"Shift", 160}, {"RShift", 161}, {"Alt", 164},
    {"Win", 91},   {"Esc", 27},    {"A", 65},      {"Space", 32},
};

std::string describe(const KeyEvent& event) {
  switch (event.kind) {
    case KeyEvent::Kind::kPressed: return "Pressed";
    case KeyEvent::Kind::kReleased: return "Released";
    case KeyEvent::Kind::kEscape: return "Escape";
    case KeyEvent::Kind::kOtherKey: return "OtherKey";
    case KeyEvent::Kind::kRecorded: break;
  }
  std::string text = "Recorded[";
  for (std::size_t i = 0; i < event.keys.size(); ++i) text += (i ? "," : "") + event.keys[i];
  return text + "]";
}

// The hook's rules with a fake clock, key state and injected-input ledger.
struct HookRig {
  fakes::FakeClock clock;
  std::set<std::uint32_t> really_down;
  std::deque<std::pair<std::uint32_t, bool>> ledger;
  int masks = 0;
  std::vector<std::string> events;
  HookCore core{HookPorts{
      clock, [this](std::uint32_t code) { return really_down.contains(code); },
      [this](std::uint32_t keycode, bool down) {
        if (ledger.empty() || ledger.front() != std::pair{keycode, down}) return false;
        ledger.pop_front();
        return true;
      },
      [this] { ++masks; }, [this](KeyEvent e) { events.push_back(describe(e)); }}};

  // Plays steps: "+Name" down, "-Name" up, "!+Name" injected, "~N" N ms pass, "rec" arms a
  // recording. Answers one mark per key event: 's' swallowed, '.' passed on.
  std::string play(const std::string& steps) {
    std::istringstream in(steps);
    std::string step, marks;
    while (in >> step) {
      if (step == "rec") {
        core.arm_recording();
        continue;
      }
      if (step[0] == '~') {
        clock.advance(Millis(std::stoi(step.substr(1))));
        continue;
      }
      platform::RawKey key;
      key.injected = step[0] == '!';
      if (key.injected) step.erase(0, 1);
      key.down = step[0] == '+';
      key.code = kCodes.at(step.substr(1));
      key.keycode = key.code + 1000;
      marks += core.on_key(key) ? 's' : '.';
    }
    return marks;
  }
  std::string event_text() {
    std::string text;
    for (const auto& e : events) text += (text.empty() ? "" : " ") + e;
    return text;
  }
};

struct Case {
  const char* what;
  Lists table;
  bool active;
  const char* steps;
  const char* events;
  const char* marks;
  int masks;
};

class HookTest : public ::testing::Test {
 protected:
  void TearDown() override { dictation_active = false; }
};

TEST_F(HookTest, KeySequences) {
  const Lists kDefault = {{"Ctrl", "Win"}};
  const Case kCases[] = {
      {"default shortcut, repeats, release", kDefault, false, "+Ctrl +Win +Win +Win -Win -Ctrl",
       "Pressed Released", "......", 1},
      {"another key while held", kDefault, false, "+Ctrl +Win +A -A -Win",
       "Pressed OtherKey Released", ".....", 1},
      {"a longer shortcut replaces the held one", Lists{{"Ctrl", "Win"}, {"Ctrl", "Shift", "Win"}},
       false, "+Ctrl +Win +Shift", "Pressed Pressed", "...", 2},
      {"no Win or Alt: no mask", Lists{{"Ctrl", "Space"}}, false, "+Space +Ctrl -Space",
       "Pressed Released", "...", 0},
      {"Esc during a dictation", kDefault, true, "+Esc +Esc -Esc", "Escape Escape", "ss.", 0},
      {"Esc while held, no dictation", kDefault, false, "+Ctrl +Win +Esc -Esc",
       "Pressed OtherKey", "....", 1},
      {"left and right share one name", kDefault, false, "+Ctrl +RCtrl +Win -RCtrl",
       "Pressed Released", "....", 1},
      {"an empty table matches nothing", Lists{{}}, false, "+Ctrl +Win -Win -Ctrl", "", "....",
       0},
      {"lower-case names never match", Lists{{"ctrl", "win"}}, false, "+Ctrl +Win", "", "..", 0},
      {"Win key-up missed, 0.999 s later", kDefault, false, "+Win ~999 +Ctrl", "Pressed", "..",
       1},
      {"Win key-up missed, 1.000 s later", kDefault, false, "+Win ~1000 +Ctrl", "", "..", 0},
      {"Win key-up missed, then Ctrl, then Win", kDefault, false, "+Win ~1000 +Ctrl +Win",
       "Pressed", "...", 1},
      {"Win key-up missed, Win again is a repeat", kDefault, false, "+Win ~5000 +Win", "", "..",
       0},
      {"an old non-modifier stays", Lists{{"A", "Ctrl"}}, false, "+A ~5000 +Ctrl", "Pressed",
       "..", 0},
      {"our own injected keys pass untouched", kDefault, false, "+Ctrl !+Win !-Win +Win",
       "Pressed", "....", 1},
      {"another program's injected keys count as typed", kDefault, false, "+Ctrl !+Win +A",
       "Pressed OtherKey", "...", 1},
  };
  for (const auto& c : kCases) {
    HookRig rig;
    dictation_active = c.active;
    rig.core.set_shortcuts(c.table);
    if (std::string(c.what).starts_with("our own")) {
      rig.ledger = {{91 + 1000, true}, {91 + 1000, false}};
    }
    EXPECT_EQ(rig.play(c.steps), c.marks) << c.what;
    EXPECT_EQ(rig.event_text(), c.events) << c.what;
    EXPECT_EQ(rig.masks, c.masks) << c.what;
    EXPECT_TRUE(rig.ledger.empty()) << c.what;
  }
}

TEST_F(HookTest, HeldIndexAndNewTables) {
  HookRig rig;
  rig.core.set_shortcuts(Lists{{"Win", "Ctrl"}, {"Ctrl", "Win", "Win"}});
  rig.play("+Ctrl +Win");
  EXPECT_EQ(rig.core.held(), 0u);  // the same set twice: the lower index
  rig.core.set_shortcuts(Lists{{"Ctrl", "Win"}});  // saving settings forgets the held shortcut
  EXPECT_EQ(rig.core.held(), std::nullopt);
  rig.play("-Win -Ctrl");
  EXPECT_EQ(rig.event_text(), "Pressed");
}

TEST_F(HookTest, AWindowsKeyReallyDownIsNotStale) {
  HookRig rig;
  rig.core.set_shortcuts(Lists{{"Ctrl", "Win"}});
  rig.really_down = {92};
  rig.play("+Win ~1000 +Ctrl");
  EXPECT_EQ(rig.event_text(), "Pressed");
}

TEST_F(HookTest, Recording) {
  struct Rec {
    const char* steps;
    const char* events;
    const char* marks;
  };
  const Rec kCases[] = {
      {"rec +Ctrl +Win -Win -Ctrl", "Recorded[Ctrl,Win]", "ssss"},
      {"rec +Ctrl +Shift -Ctrl +A -A -Shift", "Recorded[A,Shift]", "ssssss"},
      {"rec +Esc -Esc", "Recorded[]", "ss"},
      {"rec +Ctrl +Esc -Esc -Ctrl", "Recorded[Ctrl]", "ssss"},
      {"rec +Esc +Ctrl -Ctrl -Esc", "Recorded[Ctrl,Esc]", "ssss"},
      {"rec +Shift +RShift +A -A -Shift -RShift", "Recorded[A,Shift]", "sssss."},
      {"+Space rec -Space", "Recorded[]", ".s"},
      // A held dictation is neither ended nor cancelled while recording.
      {"+Ctrl +Win rec -Win +Esc -Esc -Ctrl", "Pressed Recorded[]", "..ssss"},
      {"rec +A rec -A", "Recorded[]", "ss"},  // armed afresh: the earlier keys are discarded
  };
  for (const auto& c : kCases) {
    HookRig rig;
    dictation_active = true;
    rig.core.set_shortcuts(Lists{{"Ctrl", "Win"}});
    EXPECT_EQ(rig.play(c.steps), c.marks) << c.steps;
    EXPECT_EQ(rig.event_text(), c.events) << c.steps;
    EXPECT_FALSE(rig.core.recording_armed()) << c.steps;
  }
}

}  // namespace
}  // namespace velq::dictation
