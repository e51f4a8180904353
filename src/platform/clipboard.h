// The system clipboard. No OS headers here.
#pragma once

#include <chrono>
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
  // For the quit: while this process serves the clipboard and a clipboard manager runs, hands
  // the text to the manager so that it outlives the process. Returns once the manager has it,
  // refused it or `limit` has passed; at once when there is nothing to hand over.
  virtual void hand_to_manager(std::chrono::milliseconds limit) = 0;
};

}  // namespace velq::platform
