// The system clipboard. No OS headers here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velq::platform {

// One format of a clipboard's content as its owner gave it.
struct ClipboardFormat {
  std::string target;  // the format's name (an X target, a MIME type)
  std::string bytes;
  std::string type;  // X11: the type it came in (empty: the target's own name)
  int bits = 8;      // X11: the item size, 8, 16 or 32 (32-bit items as the C long Xlib gives)
};

// Everything a clipboard held, every format of it.
struct ClipboardContents {
  std::vector<ClipboardFormat> formats;
  // The UTF-8 text among the formats (UTF8_STRING, text/plain;charset=utf-8); none without.
  std::optional<std::string> text() const {
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8"}) {
      for (const auto& f : formats) {
        if (f.target == name) return f.bytes;
      }
    }
    return std::nullopt;
  }
};

// Thread: any. One per process: the text set here lives only while this process serves it.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The clipboard's text as UTF-8; none when it holds no text or its owner does not answer.
  virtual std::optional<std::string> text() = 0;
  // Every format the clipboard's owner offers, up to 64 MiB in all (a format that would go
  // beyond, or is asked for once 3 s have passed, is left out; the owner's TARGETS, MULTIPLE,
  // TIMESTAMP and the like are not formats); none when the clipboard is empty or its owner does
  // not answer. Blocks while the owner answers.
  virtual std::optional<ClipboardContents> contents() = 0;
  // True when the clipboard offers an image that decodes.
  virtual bool has_readable_image() = 0;
  // Takes the clipboard over with `text`, marked for clipboard managers as a secret they keep
  // out of their history (x-kde-passwordManagerHint); false when it could not be taken.
  virtual bool set_text(std::string text) = 0;
  // Takes the clipboard over with `contents`, every format served as it came; false when it
  // could not be taken or `contents` has no format.
  virtual bool set_contents(ClipboardContents contents) = 0;
  // Whether, since the last set_text, the program that made `window` has asked for the text (a
  // paste into that window took it); none for window 0, when the program cannot be told, or
  // once another owner has taken the clipboard over (the program may have pasted from it).
  virtual std::optional<bool> text_taken_by(std::uint64_t window) = 0;
  // Leaves the clipboard empty; false when that failed.
  virtual bool clear() = 0;
  // For the quit: while this process serves the clipboard and a clipboard manager runs, hands
  // the text to the manager so that it outlives the process. Returns once the manager has it,
  // refused it or `limit` has passed; at once when there is nothing to hand over.
  virtual void hand_to_manager(std::chrono::milliseconds limit) = 0;
};

}  // namespace velq::platform
