// Records the strokes sent, as "down 17", "up 17" and "type é".
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "platform/input.h"

namespace velq::fakes {

class FakeInput final : public platform::Input {
 public:
  std::vector<std::string> sent;
  // Called for each stroke as it is sent (a test's stand-in for the program that receives it).
  std::function<void(const platform::KeyStroke&)> on_stroke;

  std::optional<std::string> send(std::span<const platform::KeyStroke> strokes,
                                  const std::function<void(const platform::KeyStroke&)>& after_each,
                                  const std::function<bool()>& keep_going = {}) override {
    if (send_error) return send_error;
    for (const auto& s : strokes) {
      if (keep_going && !keep_going()) break;
      if (s.text) {
        std::string t = "type ";
        append_utf8(t, s.text);
        sent.push_back(t);
      } else if (s.key) {
        sent.push_back((s.down ? "down " : "up ") + std::to_string(s.key));
      } else {
        sent.push_back("nothing");
      }
      if (on_stroke) on_stroke(s);
      after_each(s);
    }
    return std::nullopt;
  }
  std::uint64_t focused_window() override { return focus ? focus() : 0; }
  std::optional<platform::PointerPoint> pointer_position() override { return point; }
  bool move_pointer(int x, int y) override {
    point = {x, y};
    return true;
  }
  void pointer_button(int button, bool down) override {
    sent.push_back("button " + std::to_string(button) + (down ? " down" : " up"));
  }
  bool modifier_held() override { return modifiers && modifiers(); }
  void tap_unbound_key() override { sent.push_back("tap unbound"); }

  platform::PointerPoint point;
  std::function<bool()> modifiers;                       // none: no modifier is held
  std::function<std::uint64_t()> focus;                  // none: no window has the focus
  std::optional<std::string> send_error;                 // answered by every send, nothing sent
};

}  // namespace velq::fakes
