// The system clipboard. No OS headers here.
#pragma once

#include <optional>
#include <string>

namespace velq::platform {

// Thread: any. One per process: the text set here lives only while this process serves it.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The clipboard's text as UTF-8; none when it holds no text or its owner does not answer.
  virtual std::optional<std::string> text() = 0;
  // True when the clipboard offers an image that decodes.
  virtual bool has_readable_image() = 0;
  // Takes the clipboard over with `text`; false when it could not be taken.
  virtual bool set_text(std::string text) = 0;
  // Leaves the clipboard empty; false when that failed.
  virtual bool clear() = 0;
};

}  // namespace velq::platform
