// A clipboard in memory: text, an image, or other contents; every write is recorded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace velq::fakes {

class FakeClipboard final : public platform::Clipboard {
 public:
  std::optional<std::string> content;  // the text, if any
  bool image = false;
  bool fail_set = false;
  std::vector<std::string> writes;  // "set x", "clear"

  std::optional<std::string> text() override { return content; }
  bool has_readable_image() override { return image && !content; }
  bool set_text(std::string text) override {
    if (fail_set) return false;
    writes.push_back("set " + text);
    content = std::move(text);
    image = false;
    return true;
  }
  bool clear() override {
    writes.push_back("clear");
    content.reset();
    image = false;
    return true;
  }
  void hand_to_manager(std::chrono::milliseconds) override { writes.push_back("hand over"); }
};

}  // namespace velq::fakes
