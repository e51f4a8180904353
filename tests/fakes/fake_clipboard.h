// A clipboard in memory: text, an image, or other contents; every write is recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace velq::fakes {

class FakeClipboard final : public platform::Clipboard {
 public:
  std::optional<std::string> content;  // the text, if any
  bool image = false;
  bool fail_set = false;
  std::vector<std::string> writes;  // "set x", "set image", "clear"
  // The windows whose program never takes the text (a paste into them inserts nothing); every
  // other window's takes it.
  std::set<std::uint64_t> not_taking;
  int slow_asks = 0;  // asks answered "not yet" before the text counts as taken
  bool unsaveable = false;  // contents() cannot read what it holds (too big, an owner that stalls)

  std::optional<std::string> text() override { return content; }
  std::optional<platform::ClipboardContents> contents() override {
    if (unsaveable) return std::nullopt;
    platform::ClipboardContents out;
    if (content) out.formats.push_back({"UTF8_STRING", *content});
    if (image) out.formats.push_back({"image/png", "png bytes"});
    if (out.formats.empty()) return std::nullopt;
    return out;
  }
  bool has_readable_image() override { return image && !content; }
  bool set_text(std::string text) override {
    if (fail_set) return false;
    writes.push_back("set " + text);
    content = std::move(text);
    image = false;
    return true;
  }
  bool set_contents(platform::ClipboardContents contents) override {
    if (fail_set || contents.formats.empty()) return false;
    content = contents.text();
    image = false;
    for (const auto& f : contents.formats) image = image || f.target == "image/png";
    writes.push_back(content ? "set " + *content : "set image");
    return true;
  }
  std::optional<bool> text_taken_by(std::uint64_t window) override {
    if (window == 0) return std::nullopt;
    if (slow_asks > 0) {
      --slow_asks;
      return false;
    }
    return not_taking.count(window) == 0;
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
