// Keys and text into a native GTK window under sway through our virtual keyboard: characters no
// layout holds, chords (GTK looks chords up on the keymap), and a paste through the
// data-control clipboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/desktop/eventually.h"
#include "e2e/wayland/sway/sway_process.h"
#include "platform/wayland/data_control/data_control_clipboard.h"
#include "platform/wayland/wlroots/sway_window_list.h"
#include "platform/wayland/wlroots/wlr_virtual_keyboard.h"
#include "platform/x11/x11_desktop.h"

namespace velq::platform {
namespace {

using testing::Client;
using testing::eventually;

std::vector<KeyStroke> text_strokes(std::u32string_view text) {
  std::vector<KeyStroke> out;
  for (char32_t c : text) out.push_back({0, false, c});
  return out;
}

std::vector<KeyStroke> chord(std::vector<VirtualKey> keys) {
  std::vector<KeyStroke> out;
  for (VirtualKey k : keys) out.push_back({k, true, 0});
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) out.push_back({*it, false, 0});
  return out;
}

// Waits until the window prints `text` as its whole text (a JSON string line).
bool shows(Client& window, const std::string& json) {
  for (;;) {
    auto line = window.line();
    if (!line) return false;
    if (*line == json) return true;
  }
}

class SwayTypingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(input_) << "no virtual keyboard offered";
    ASSERT_EQ(window_.line(), "ready");
    ASSERT_TRUE(eventually([&] { return list_->title(input_->focused_window()) == "Typed into"; }));
  }
  void send(const std::vector<KeyStroke>& strokes) {
    EXPECT_EQ(input_->send(strokes, [](const KeyStroke&) {}), std::nullopt);
  }

  std::unique_ptr<WindowList> list_ = make_sway_window_list(make_x11_window_list());
  std::unique_ptr<Input> input_ = make_wlr_input(make_sway_window_list(make_x11_window_list()));
  Client window_{{VELQ_TEXT_WINDOW, "Typed into"}, {"GDK_BACKEND=wayland"}};
};

TEST_F(SwayTypingTest, EveryCharacterAndChordsReachANativeWindow) {
  send(text_strokes(U"Hé мир 😀 {x}\tA"));
  EXPECT_TRUE(shows(window_, "\"Hé мир 😀 {x}\tA\""));
  // Select all, then a letter replaces it: the chord's key is on the keymap like any other.
  std::vector<KeyStroke> replace = chord({17, 'A'});
  replace.push_back({0, false, U'z'});
  send(replace);
  EXPECT_TRUE(shows(window_, "\"z\""));
  send(chord({8}));
  EXPECT_TRUE(shows(window_, "\"\""));
}

TEST_F(SwayTypingTest, APasteThroughTheClipboardAndControlV) {
  auto clipboard = make_data_control_clipboard();
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(clipboard->set_text("pasted é мир 😀"));
  send(chord({17, 'V'}));
  EXPECT_TRUE(shows(window_, "\"pasted é мир 😀\""));
}

}  // namespace
}  // namespace velq::platform
