#include "dictation/dictation.h"

#include <thread>

#include "base/clock.h"
#include "dictation/capture.h"
#include "dictation/hook.h"
#include "dictation/paste.h"
#include "platform/audio.h"
#include "platform/input.h"
#include "platform/keyboard_hook.h"

namespace velq::dictation {

std::unique_ptr<KeyboardHook> make_keyboard_hook(
    platform::Input& input, std::function<std::unique_ptr<platform::KeyboardSource>()> source) {
  return std::make_unique<SystemKeyboardHook>(
      std::move(source), system_clock(),
      [](std::uint32_t keycode, bool down) {
        return platform::injected_input_ledger().consume(keycode, down);
      },
      // Off the hook thread: the injector may be busy typing a paste for a while.
      [&input] {
        try {
          std::thread([&input] { input.tap_unbound_key(); }).detach();
        } catch (const std::exception&) {
          // No thread: the menu may open, nothing else is lost.
        }
      });
}
std::unique_ptr<Microphones> make_microphones() {
  return std::make_unique<AudioMicrophones>(platform::make_audio_host());
}
std::unique_ptr<Paster> make_paster(platform::WindowList& windows, platform::Input& input,
                                    desktop::ClipboardPastes& pastes,
                                    desktop::TextRoutes& routes) {
  return std::make_unique<ClipboardPaster>(windows, input, pastes, routes, system_clock());
}

}  // namespace velq::dictation
