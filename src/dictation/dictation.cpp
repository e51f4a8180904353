#include "dictation/dictation.h"

namespace velq::dictation {
namespace {

// The keyboard hook is not built yet: no shortcut is ever recognised and nothing is recorded.
// The thread body returns at once; the rest of the application goes on without shortcuts.
class NoKeyboardHook final : public KeyboardHook {
 public:
  void set_shortcuts(const std::vector<std::vector<std::string>>&) override {}
  void run(Channel<KeyEvent>::Sender) override {}
  bool record_next() override { return false; }
};

// No audio layer yet: the device list is empty, so every capture finds no microphone.
class NoMicrophones final : public Microphones {
 public:
  Result<std::vector<std::string>> input_device_names() override {
    return std::vector<std::string>{};
  }
  void capture_dictation(CaptureArgs args, std::string) override { fail(args); }
  void capture_handsfree(CaptureArgs args) override { fail(args); }

 private:
  static void fail(CaptureArgs& args) { args.report.send(std::string(kNoMicrophone)); }
};

// Without a capture no dictation reaches its paste; should one be asked for, say so.
class NoPaster final : public Paster {
 public:
  Result<void> paste_into_target(std::optional<NativeWindow>, const std::string&) override {
    return unexpected("This Velquor Ziduviz cannot paste yet.");
  }
};

}  // namespace

std::unique_ptr<KeyboardHook> make_keyboard_hook() { return std::make_unique<NoKeyboardHook>(); }
std::unique_ptr<Microphones> make_microphones() { return std::make_unique<NoMicrophones>(); }
std::unique_ptr<Paster> make_paster() { return std::make_unique<NoPaster>(); }

}  // namespace velq::dictation
