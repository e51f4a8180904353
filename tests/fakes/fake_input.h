// Records the strokes sent, as "down 17", "up 17" and "type é".
#pragma once

#include <functional>
#include <mutex>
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

  void send(std::span<const platform::KeyStroke> strokes,
            const std::function<void(const platform::KeyStroke&)>& after_each) override {
    for (const auto& s : strokes) {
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
  }
  std::optional<platform::PointerPoint> pointer_position() override { return point; }
  bool move_pointer(int x, int y) override {
    point = {x, y};
    return true;
  }
  void pointer_button(int button, bool down) override {
    sent.push_back("button " + std::to_string(button) + (down ? " down" : " up"));
  }
  bool key_down(platform::VirtualKey key) override { return key_state && key_state(key); }
  void tap_unbound_key() override { sent.push_back("tap unbound"); }

  platform::PointerPoint point;
  std::function<bool(platform::VirtualKey)> key_state;  // none: every key is up
};

}  // namespace velq::fakes
