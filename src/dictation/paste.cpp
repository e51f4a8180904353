#include "dictation/paste.h"

#include "base/text.h"
#include "base/waits.h"

namespace velq::dictation {
namespace {

constexpr Millis kPoll{15};
constexpr int kModifierPolls = 100;
constexpr Millis kFrontWait{300};
constexpr Millis kBeforeKeys{40};

}  // namespace

Result<void> ClipboardPaster::paste_into_target(std::optional<NativeWindow> target,
                                                const std::string& text) {
  wait_for_modifiers();
  if (auto window = choose_target(target)) bring_to_front(*window);
  clock_.sleep_for(kBeforeKeys);
  // The route first: typing leaves the clipboard, whatever it holds, alone.
  if (routes_.route_into(windows_.foreground()) == desktop::TextRoute::kType) {
    const std::string line = terminal_line(text);
    if (code_points(line).size() > kMaxTypedTranscript) {
      return unexpected(std::string(kTranscriptTooLong));
    }
    if (auto error = desktop::type_text(input_, clock_, line)) return unexpected(std::move(*error));
    return {};
  }
  const platform::WindowId into = windows_.foreground();
  std::optional<platform::ClipboardContents> saved = pastes_.saved();
  platform::Clipboard& clipboard = pastes_.clipboard();
  if (!clipboard.set_text(text)) {
    pastes_.abandon();
    return unexpected(std::string(kClipboardUnavailable));
  }
  auto error = input_.send(routes_.paste_keys(into), [](const platform::KeyStroke&) {});
  // With nothing of the user's, or when the window never took it, the transcript stays on the
  // clipboard.
  pastes_.restore_later(std::move(saved), /*clear_when_none=*/false, [&clipboard, into] {
    return clipboard.text_taken_by(into).value_or(true);
  });
  if (error) return unexpected(std::move(*error));
  return {};
}

std::string terminal_line(std::string_view text) {
  const std::string_view kept = trim_white(text);
  if (kept.empty()) return {};
  text = text.substr(0, static_cast<std::size_t>(kept.data() + kept.size() - text.data()));
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    line += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  }
  return line;
}

void ClipboardPaster::wait_for_modifiers() {
  for (int poll = 0; poll < kModifierPolls; ++poll) {
    if (!input_.modifier_held()) return;
    clock_.sleep_for(kPoll);
  }
}

std::optional<NativeWindow> ClipboardPaster::choose_target(
    std::optional<NativeWindow> remembered) {
  const platform::WindowId under = windows_.window_under_pointer();
  if (under != 0 && windows_.pid(under) != windows_.own_pid()) return under;
  if (remembered && *remembered != 0) return remembered;
  return std::nullopt;
}

void ClipboardPaster::bring_to_front(NativeWindow window) {
  if (windows_.foreground() == window) return;
  windows_.activate(window);
  poll_until(
      clock_, kFrontWait, [&] { return windows_.foreground() == window; }, kPoll);
}

}  // namespace velq::dictation
