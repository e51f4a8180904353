#include <gtest/gtest.h>

#include <string_view>
#include <thread>

#include "shell_harness.h"

namespace velq::shell {
namespace {

using dictation::KeyEvent;
using dictation::kFinishingLimit;
using dictation::kMaxTranscript;
using Kind = KeyEvent::Kind;
using Texts = std::vector<std::string>;

constexpr const char* kBeginFree = R"({"kind":"begin","mode":"free"})";
constexpr const char* kBeginHold = R"({"kind":"begin","mode":"hold"})";
constexpr const char* kStartFree = R"({"kind":"start","mode":"free","rate":48000})";
constexpr const char* kStartHold = R"({"kind":"start","mode":"hold","rate":48000})";
constexpr const char* kStop = R"({"kind":"stop"})";
constexpr const char* kCancel = R"({"kind":"cancel"})";

class DictationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    h.desktop.front = 0x77;
    // Without a pointer position the hover tracker's passes (woken when the clock moves) send
    // nothing on the channel.
    std::lock_guard<std::mutex> hold(h.app.mutex);
    h.app.cursor.reset();
  }
  void listen() {
    h.channels["__CHANNEL__:1"] = bar;
    ASSERT_EQ(h.call("listen", R"({"channel":"__CHANNEL__:1"})"), ok("null"));
  }
  DictationPhase phase() { return h.shell->velq().dictation.lock()->phase; }
  void press(const char* action) {
    ASSERT_EQ(h.call("press", std::string(R"({"action":")") + action + "\"}"), ok("null"));
  }
  void key(Kind kind) { h.shell->dictation().on_key_event(KeyEvent{kind, {}}); }

  ShellHarness h;
  std::shared_ptr<fakes::FakeChannel> bar = std::make_shared<fakes::FakeChannel>();
};

TEST_F(DictationTest, StartStopFinishPastesIntoTheWindowInFront) {
  press("start");  // no channel yet: nothing
  EXPECT_EQ(phase(), DictationPhase::kIdle);
  EXPECT_TRUE(h.mics.opened_with.empty());

  listen();
  press("start");
  EXPECT_EQ(phase(), DictationPhase::kFree);
  EXPECT_TRUE(dictation_active);
  EXPECT_EQ(bar->take(), (Texts{kBeginFree, kStartFree}));
  press("start");  // during a dictation: only the bar is placed again
  EXPECT_EQ(bar->take(), Texts{});

  press("stop");
  EXPECT_EQ(phase(), DictationPhase::kFinishing);
  EXPECT_EQ(h.mics.running_now(), 0);
  EXPECT_EQ(bar->take(), Texts{kStop});
  press("stop");  // finishing: nothing
  EXPECT_EQ(bar->take(), Texts{});

  EXPECT_EQ(h.call("finish", R"({"text":" hello "})"), ok("null"));
  EXPECT_EQ(phase(), DictationPhase::kIdle);
  EXPECT_FALSE(dictation_active);
  ASSERT_TRUE(h.paster.wait_for(1));
  EXPECT_EQ(h.paster.pastes[0], (std::pair<std::optional<NativeWindow>, std::string>{0x77, " hello "}));
}

TEST_F(DictationTest, FinishOutsideTheFinishingPhaseChangesNothing) {
  listen();
  EXPECT_EQ(h.call("finish", R"({"text":"lost"})"), ok("null"));  // idle
  press("start");
  EXPECT_EQ(h.call("finish", R"({"text":"lost"})"), ok("null"));  // free
  EXPECT_EQ(phase(), DictationPhase::kFree);
  press("stop");
  // Only blanks (a no-break and an ideographic space too): the dictation ends, nothing pasted.
  EXPECT_EQ(h.call("finish", R"({"text":" \t\u00a0\u3000"})"), ok("null"));
  EXPECT_EQ(phase(), DictationPhase::kIdle);
  EXPECT_FALSE(dictation_active);
  EXPECT_FALSE(h.shell->velq().dictation.lock()->target);  // taken
  EXPECT_TRUE(h.paster.pastes.empty());
}

TEST_F(DictationTest, CancelThenUndoPastesTheTranscriptAgain) {
  listen();
  press("cancel");  // idle: nothing
  EXPECT_EQ(bar->take(), Texts{});
  press("start");
  press("cancel");
  EXPECT_EQ(phase(), DictationPhase::kIdle);
  EXPECT_EQ(bar->take(), (Texts{kBeginFree, kStartFree, kCancel}));
  EXPECT_EQ(h.call("undo"), ok("null"));
  EXPECT_EQ(h.shell->velq().undo_target.copy(), std::optional<NativeWindow>(0x77));
  EXPECT_EQ(h.call("undo_paste", R"({"text":"again"})"), ok("null"));
  ASSERT_TRUE(h.paster.wait_for(1));
  EXPECT_EQ(h.paster.pastes[0].first, std::optional<NativeWindow>(0x77));
  EXPECT_EQ(h.call("undo_paste", R"({"text":"twice"})"), ok("null"));  // nothing left
  EXPECT_FALSE(h.shell->velq().undo_target.copy());

  // Two undo calls: the second finds no target and stores none.
  press("start");
  press("cancel");
  EXPECT_EQ(h.call("undo"), ok("null"));
  EXPECT_EQ(h.call("undo"), ok("null"));
  EXPECT_FALSE(h.shell->velq().undo_target.copy());

  // An empty text still clears the undo target; a new dictation clears it too.
  press("start");
  press("cancel");
  EXPECT_EQ(h.call("undo"), ok("null"));
  EXPECT_EQ(h.call("undo_paste", R"({"text":""})"), ok("null"));
  EXPECT_FALSE(h.shell->velq().undo_target.copy());
  press("start");
  press("cancel");
  EXPECT_EQ(h.call("undo"), ok("null"));
  press("start");
  EXPECT_FALSE(h.shell->velq().undo_target.copy());
  EXPECT_EQ(h.call("undo"), ok("null"));  // while recording: nothing
  EXPECT_EQ(phase(), DictationPhase::kFree);
  EXPECT_TRUE(h.shell->velq().dictation.lock()->target);
  EXPECT_EQ(h.paster.pastes.size(), 1u);
}

TEST_F(DictationTest, MicrophoneFailuresReachThePageAsErrorRecords) {
  listen();
  h.shell->velq().undo_target.set(NativeWindow{5});
  h.mics.outcome = fakes::FakeMicrophones::Outcome::kFail;
  press("start");
  EXPECT_EQ(bar->take(),
            (Texts{kBeginFree,
                   R"({"kind":"error","message":"No microphone was found. Plug one in and try again."})"}));
  EXPECT_EQ(phase(), DictationPhase::kIdle);
  EXPECT_FALSE(h.shell->velq().undo_target.copy());  // cleared even though the microphone failed
  h.mics.outcome = fakes::FakeMicrophones::Outcome::kNoReport;
  press("start");
  EXPECT_EQ(bar->take(),
            (Texts{kBeginFree, R"({"kind":"error","message":"The microphone did not open."})"}));
  ASSERT_EQ(h.call("automate", R"({"on":true})"), ok("null"));
  EXPECT_EQ(bar->take(), (Texts{R"({"kind":"error","message":"The microphone did not open."})"}));
  EXPECT_FALSE(h.shell->velq().handsfree.lock()->has_value());
}

TEST_F(DictationTest, TheCaptureUsesTheMicrophoneSetting) {
  listen();
  ASSERT_EQ(h.call("save_settings", R"({"settings":{"microphone":"USB Mic"}})"), ok("null"));
  press("start");
  EXPECT_EQ(h.mics.opened_with.back(), std::optional<std::string>("USB Mic"));
}

TEST_F(DictationTest, HandsFreeListening) {
  ASSERT_EQ(h.call("automate", R"({"on":true})"), ok("null"));  // before listen: nothing
  EXPECT_TRUE(h.mics.opened_with.empty());
  listen();
  ASSERT_EQ(h.call("automate", R"({"on":true})"), ok("null"));
  EXPECT_EQ(bar->take(), Texts{R"({"kind":"automate","on":true,"rate":48000})"});
  EXPECT_TRUE(h.app.window("tasks").visible);
  ASSERT_EQ(h.call("automate", R"({"on":true})"), ok("null"));  // already on: nothing
  EXPECT_EQ(h.mics.opened_with.size(), 1u);

  // A dictation ends hands-free listening first.
  press("start");
  EXPECT_EQ(bar->take(), (Texts{R"({"kind":"automate","on":false})", kBeginFree, kStartFree}));
  EXPECT_FALSE(h.app.window("tasks").visible);
  EXPECT_EQ(h.mics.running_now(), 1);  // the dictation's capture only
  ASSERT_EQ(h.call("automate", R"({"on":true})"), ok("null"));  // while dictating: nothing
  EXPECT_EQ(h.mics.opened_with.size(), 2u);

  press("cancel");
  ASSERT_EQ(h.call("automate", R"({"on":true})"), ok("null"));
  ASSERT_EQ(h.call("automate", R"({"on":false})"), ok("null"));
  EXPECT_EQ(h.mics.running_now(), 0);
  EXPECT_FALSE(h.app.window("tasks").visible);
  EXPECT_FALSE(h.shell->velq().handsfree.lock()->has_value());
}

TEST_F(DictationTest, AutomateOffWithNothingRunningOnlyHidesTheTasks) {
  ASSERT_EQ(h.call("automate", R"({"on":false})"), ok("null"));
  EXPECT_FALSE(h.app.exists("tasks"));  // never created
  listen();
  ASSERT_EQ(h.call("automate", R"({"on":true})"), ok("null"));
  ASSERT_EQ(h.call("automate", R"({"on":false})"), ok("null"));
  ASSERT_EQ(h.call("automate", R"({"on":false})"), ok("null"));
  EXPECT_TRUE(h.app.exists("tasks"));
  EXPECT_FALSE(h.app.window("tasks").visible);
}

TEST_F(DictationTest, ShortcutTapsAndHolds) {
  listen();
  key(Kind::kPressed);
  EXPECT_EQ(phase(), DictationPhase::kHold);
  h.clock.advance(Millis(299));
  key(Kind::kReleased);  // a tap: free mode
  EXPECT_EQ(phase(), DictationPhase::kFree);
  EXPECT_TRUE(dictation_active);
  key(Kind::kPressed);  // pressed again: stop
  EXPECT_EQ(phase(), DictationPhase::kFinishing);
  EXPECT_EQ(bar->take(), (Texts{kBeginHold, kStartHold, R"({"kind":"mode","mode":"free"})", kStop}));
  key(Kind::kEscape);  // Esc while finishing cancels
  EXPECT_EQ(phase(), DictationPhase::kIdle);
  EXPECT_FALSE(dictation_active);

  key(Kind::kPressed);
  h.clock.advance(Millis(300));
  key(Kind::kReleased);  // a hold of 300 ms: stop
  EXPECT_EQ(phase(), DictationPhase::kFinishing);
  key(Kind::kReleased);  // not holding: nothing
  EXPECT_EQ(phase(), DictationPhase::kFinishing);
  EXPECT_EQ(h.call("finish", "{}"), ok("null"));
}

TEST_F(DictationTest, TheHoldCountsFromTheMicrophoneOpening) {
  listen();
  h.mics.before_report = [this] { h.clock.advance(Millis(300)); };  // opens 300 ms late
  key(Kind::kPressed);
  h.clock.advance(Millis(50));  // released 350 ms after the press: still a tap
  key(Kind::kReleased);
  EXPECT_EQ(phase(), DictationPhase::kFree);
}

TEST_F(DictationTest, AnotherKeySoonAfterTheStartCancels) {
  listen();
  key(Kind::kPressed);
  h.clock.advance(Millis(499));
  key(Kind::kOtherKey);
  EXPECT_EQ(phase(), DictationPhase::kIdle);
  key(Kind::kPressed);
  h.clock.advance(Millis(500));
  key(Kind::kOtherKey);  // too late to be a mistake: the dictation goes on
  EXPECT_EQ(phase(), DictationPhase::kHold);
  key(Kind::kEscape);
  EXPECT_EQ(phase(), DictationPhase::kIdle);
  key(Kind::kEscape);  // idle: nothing
  EXPECT_EQ(bar->take().back(), kCancel);
}

TEST_F(DictationTest, RecordShortcutTwiceClosesTheFirst) {
  auto first = h.begin_call("record_shortcut");
  ASSERT_TRUE(eventually([&] { return h.keys.recordings.load() == 1; }));
  auto second = h.begin_call("record_shortcut");
  EXPECT_EQ(h.wait(first), error("channel closed"));
  ASSERT_TRUE(eventually([&] { return h.keys.recordings.load() == 2; }));
  h.shell->dictation().on_key_event(KeyEvent{Kind::kRecorded, {"Alt", "Ctrl"}});
  EXPECT_EQ(h.wait(second), ok(R"(["Alt","Ctrl"])"));
}

TEST_F(DictationTest, RecordShortcutEndsAtOnceWhenTheHookCannotRecord) {
  h.keys.can_record = false;
  EXPECT_EQ(h.wait(h.begin_call("record_shortcut")), error("channel closed"));
}

TEST_F(DictationTest, ASecondListenReplacesTheChannel) {
  listen();
  auto second = std::make_shared<fakes::FakeChannel>();
  h.channels["__CHANNEL__:2"] = second;
  ASSERT_EQ(h.call("listen", R"({"channel":"__CHANNEL__:2"})"), ok("null"));
  press("start");
  EXPECT_EQ(bar->take(), Texts{});
  EXPECT_EQ(second->take(), (Texts{kBeginFree, kStartFree}));
}

TEST_F(DictationTest, ANewChannelCancelsTheDictationOfThePageThatWentAway) {
  for (const char* last : {"start", "stop"}) {
    listen();
    press("start");
    if (std::string_view(last) == "stop") press("stop");
    bar->take();
    auto next = std::make_shared<fakes::FakeChannel>();
    h.channels["__CHANNEL__:2"] = next;
    ASSERT_EQ(h.call("listen", R"({"channel":"__CHANNEL__:2"})"), ok("null"));
    EXPECT_EQ(phase(), DictationPhase::kIdle) << last;
    EXPECT_FALSE(dictation_active) << last;
    EXPECT_EQ(h.mics.running_now(), 0) << last;
    EXPECT_EQ(bar->take(), Texts{kCancel}) << last;
    EXPECT_EQ(next->take(), Texts{}) << last;
    // The shortcut works again, on the new page.
    key(Kind::kPressed);
    EXPECT_EQ(phase(), DictationPhase::kHold) << last;
    EXPECT_EQ(next->take(), (Texts{kBeginHold, kStartHold})) << last;
    press("cancel");
  }
}

TEST_F(DictationTest, FinishingThatNoPageEndsIsCancelledAfterItsLimit) {
  listen();
  press("start");
  int sleeping = h.clock.sleepers();
  press("stop");
  ASSERT_TRUE(h.clock.wait_for_sleepers(sleeping + 1));
  h.clock.advance(Millis(20'000));
  EXPECT_EQ(h.call("finish", R"({"text":"first"})"), ok("null"));
  press("start");
  sleeping = h.clock.sleepers();
  press("stop");
  ASSERT_TRUE(h.clock.wait_for_sleepers(sleeping + 1));
  bar->take();
  // The first dictation's limit passes: it ended long ago, so the second goes on.
  h.clock.advance(kFinishingLimit - Millis(20'000));
  h.clock.advance(Millis(1));
  std::this_thread::sleep_for(Millis(50));
  EXPECT_EQ(phase(), DictationPhase::kFinishing);
  h.clock.advance(Millis(20'000) - Millis(2));
  std::this_thread::sleep_for(Millis(50));
  EXPECT_EQ(phase(), DictationPhase::kFinishing);
  h.clock.advance(Millis(1));
  ASSERT_TRUE(eventually([&] { return phase() == DictationPhase::kIdle; }));
  EXPECT_FALSE(dictation_active);
  EXPECT_EQ(bar->take(), Texts{kCancel});
}

TEST_F(DictationTest, TranscriptsOverTheLimitAreNotPasted) {
  std::string longest;
  for (std::size_t i = 0; i < kMaxTranscript; ++i) longest += "\u00e9";  // two bytes each
  const std::string kTooLong = R"({"kind":"error","message":"The transcript is too long to paste."})";
  listen();
  press("start");
  press("stop");
  bar->take();
  EXPECT_EQ(h.call("finish", R"({"text":")" + longest + "a\"}"), ok("null"));
  EXPECT_EQ(phase(), DictationPhase::kIdle);
  EXPECT_EQ(bar->take(), Texts{kTooLong});
  press("start");
  press("cancel");
  EXPECT_EQ(h.call("undo"), ok("null"));
  EXPECT_EQ(h.call("undo_paste", R"({"text":")" + longest + "a\"}"), ok("null"));
  EXPECT_EQ(bar->take().back(), kTooLong);
  EXPECT_TRUE(h.paster.pastes.empty());

  press("start");
  press("stop");
  EXPECT_EQ(h.call("finish", R"({"text":")" + longest + "\"}"), ok("null"));
  ASSERT_TRUE(h.paster.wait_for(1));
  EXPECT_EQ(h.paster.pastes[0].second.size(), 2 * kMaxTranscript);
}

TEST(IsBlank, UnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\r\v\f\xC2\x85\xC2\xA0\xE2\x80\x80\xE2\x80\xA8\xE3\x80\x80"));
  EXPECT_FALSE(is_blank(" a "));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // a zero-width space is not white space
}

}  // namespace
}  // namespace velq::shell
