// The push-to-talk keys under sway: a chord bound over the IPC reports its keys down and up,
// is kept from the focused window while bound and reaches it again once the source ends;
// Escape is reported only while it is held. Keys come from outside through wtype.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/desktop/eventually.h"
#include "e2e/wayland/sway/sway_process.h"
#include "platform/wayland/wlroots/sway_ipc.h"
#include "platform/wayland/wlroots/sway_keyboard_source.h"
#include "platform/wayland/wlroots/sway_window_list.h"
#include "platform/wayland/wlroots/wlr_virtual_keyboard.h"
#include "platform/x11/x11_desktop.h"

namespace velq::platform {
namespace {

using testing::Client;
using testing::eventually;

void wtype(std::vector<std::string> args) {
  args.insert(args.begin(), "wtype");
  Client w(args);
  auto done = w.finish();
  ASSERT_TRUE(done && done->first == 0) << (done ? done->second : "no end");
}

// The next `n` events (fewer when the source goes quiet for 10 s).
std::vector<RawKey> events(KeyboardSource& source, std::size_t n) {
  std::vector<RawKey> out;
  while (out.size() < n) {
    auto key = source.next(Millis(10000));
    if (!key) break;
    out.push_back(*key);
  }
  return out;
}

std::vector<std::pair<std::uint32_t, bool>> codes(const std::vector<RawKey>& keys) {
  std::vector<std::pair<std::uint32_t, bool>> out;
  for (const RawKey& k : keys) out.emplace_back(k.code, k.down);
  return out;
}

// Waits for the window to print a text that ends in `tail`; the lines before it otherwise.
::testing::AssertionResult shows_end(Client& window, const std::string& tail) {
  std::string seen;
  while (auto line = window.line()) {
    if (line->size() >= tail.size() + 1 &&
        line->compare(line->size() - tail.size() - 1, tail.size(), tail) == 0) {
      return ::testing::AssertionSuccess() << *line;
    }
    seen += *line + " ";
  }
  return ::testing::AssertionFailure() << "the window showed " << seen;
}

TEST(SwayKeyboardSourceTest, AChordIsReportedAndKeptFromTheWindowWhileBound) {
  // A keyboard that stays, as a person's (or the app's own virtual one) does: without one the
  // seat loses its keyboard whenever a wtype ends, and a client that binds its keyboard anew
  // misses the next wtype's first keys.
  auto seat_keyboard = make_wlr_input(make_x11_window_list());
  ASSERT_TRUE(seat_keyboard);
  Client window({VELQ_TEXT_WINDOW, "Shortcut target"}, {"GDK_BACKEND=wayland"});
  ASSERT_EQ(window.line(), "ready");
  auto list = make_sway_window_list(make_x11_window_list());
  ASSERT_TRUE(eventually([&] { return list->title(list->foreground()) == "Shortcut target"; }));
  {
    auto source = make_sway_keyboard_source(nullptr);
    ASSERT_TRUE(source->open());
    source->watch_chords({{16, 'Q'}});
    wtype({"-M", "shift", "-P", "q", "-s", "200", "-p", "q", "-m", "shift"});
    EXPECT_EQ(codes(events(*source, 4)), (std::vector<std::pair<std::uint32_t, bool>>{
                                             {16, true}, {'Q', true}, {'Q', false}, {16, false}}));
  }
  // Unbound when the source ends: the window gets the keys (wtype types its keysym, unshifted),
  // and never got them before.
  wtype({"-M", "shift", "-k", "q", "-m", "shift", "!"});
  const auto shown = shows_end(window, "q!");
  EXPECT_TRUE(shown);
  EXPECT_EQ(std::string(shown.message()).find("qq"), std::string::npos);
}

TEST(SwayKeyboardSourceTest, ChordsOfModifiersAloneAndChangedChords) {
  auto source = make_sway_keyboard_source(nullptr);
  ASSERT_TRUE(source->open());
  source->watch_chords({{16, 'Q'}, {17, 91}});
  wtype({"-M", "ctrl", "-P", "Super_L", "-s", "200", "-p", "Super_L", "-m", "ctrl"});
  EXPECT_EQ(codes(events(*source, 4)), (std::vector<std::pair<std::uint32_t, bool>>{
                                           {17, true}, {91, true}, {91, false}, {17, false}}));
  // A changed shortcut: the old chords are no longer bound, the new one is.
  source->watch_chords({{17, 'J'}});
  wtype({"-M", "shift", "-k", "q", "-m", "shift", "-M", "ctrl", "-k", "j", "-m", "ctrl"});
  EXPECT_EQ(codes(events(*source, 4)), (std::vector<std::pair<std::uint32_t, bool>>{
                                           {17, true}, {'J', true}, {'J', false}, {17, false}}));
}

TEST(SwayKeyboardSourceTest, EscapeOnlyWhileHeld) {
  auto source = make_sway_keyboard_source(nullptr);
  ASSERT_TRUE(source->open());
  source->hold_keys(true, false);
  wtype({"-k", "Escape"});
  EXPECT_EQ(codes(events(*source, 2)),
            (std::vector<std::pair<std::uint32_t, bool>>{{27, true}, {27, false}}));
  source->hold_keys(false, false);
  source->watch_chords({{16, 'Q'}});
  wtype({"-k", "Escape", "-M", "shift", "-k", "q", "-m", "shift"});
  EXPECT_EQ(codes(events(*source, 1)), (std::vector<std::pair<std::uint32_t, bool>>{{16, true}}))
      << "Escape is no longer reported";
}

// The test session's config binds Mod4+Shift+F11 itself (through a variable).
TEST(SwayKeyboardSourceTest, ThePersonsOwnBindingOfTheChordComesBack) {
  SwayIpc watcher;
  auto subscribed = watcher.request(SwayMessage::kSubscribe, R"(["binding"])");
  ASSERT_TRUE(subscribed && subscribed->value("success", false));
  const std::vector<std::string> chord = {"-M",  "logo", "-M",    "shift", "-k",
                                          "F11", "-m",   "shift", "-m",    "logo"};
  {
    auto source = make_sway_keyboard_source(nullptr);
    ASSERT_TRUE(source->open());
    source->watch_chords({{91, 16, 122}});
    wtype(chord);
    EXPECT_EQ(codes(events(*source, 6)),
              (std::vector<std::pair<std::uint32_t, bool>>{
                  {91, true}, {16, true}, {122, true}, {122, false}, {16, false}, {91, false}}));
  }
  wtype(chord);
  std::vector<std::string> seen;
  while (auto message = watcher.next(Millis(10000))) {
    if (message->type != kSwayBindingEvent) continue;
    seen.push_back(message->body["binding"].value("command", ""));
    if (seen.back() == "nop the-persons-own") break;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "nop the-persons-own") << "bindings seen: " << seen.size();
}

// A reload of sway's config drops every binding made at run time: the source binds its chord
// and the held Escape again.
TEST(SwayKeyboardSourceTest, AChordAndEscapeAreBoundAgainAfterAReload) {
  auto source = make_sway_keyboard_source(nullptr);
  ASSERT_TRUE(source->open());
  source->watch_chords({{16, 'Q'}});
  source->hold_keys(true, false);
  SwayIpc ipc;
  ASSERT_TRUE(ipc.command("reload"));
  // The source reads of the reload as it waits for keys: the chord until it comes through.
  std::vector<RawKey> got;
  for (int tries = 0; tries < 20 && got.empty(); ++tries) {
    wtype({"-M", "shift", "-k", "q", "-m", "shift"});
    if (auto first = source->next(Millis(1500))) {
      got = events(*source, 3);
      got.insert(got.begin(), *first);
    }
  }
  EXPECT_EQ(codes(got), (std::vector<std::pair<std::uint32_t, bool>>{
                            {16, true}, {'Q', true}, {'Q', false}, {16, false}}));
  wtype({"-k", "Escape"});
  EXPECT_EQ(codes(events(*source, 2)),
            (std::vector<std::pair<std::uint32_t, bool>>{{27, true}, {27, false}}));
}

TEST(SwayChordTextTest, NamesChordsAsBindsymDoes) {
  EXPECT_EQ(sway_chord_text({17, 91, 32}), "Ctrl+Mod4+space");
  EXPECT_EQ(sway_chord_text({16, 'Q'}), "Shift+q");
  EXPECT_EQ(sway_chord_text({18, 112}), "Mod1+F1");
  EXPECT_EQ(sway_chord_text({17, 91}), "Ctrl+Super_L");
  EXPECT_EQ(sway_chord_text({'A', 'B'}), std::nullopt);
  EXPECT_EQ(sway_chord_text({}), std::nullopt);
  EXPECT_EQ(sway_chord_text({255}), std::nullopt);
}

}  // namespace
}  // namespace velq::platform
