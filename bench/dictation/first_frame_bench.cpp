// Shortcut key-down to the first audio frame on the test desktop: another program's XTest
// Ctrl+Super reaches the application's keyboard hook, which starts a capture of the default
// microphone as the push-to-talk loop does; the figure is the time to the first frame.
//   DISPLAY=:N first_frame_bench [runs]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "dictation/capture.h"
#include "dictation/dictation.h"
#include "platform/audio.h"
#include "platform/x11/x11_desktop.h"

using namespace velq;
using Steady = std::chrono::steady_clock;

namespace {

class FirstFrame final : public dictation::PageChannel {
 public:
  void send_json(const Json&) override {}
  void send_text(std::string) override {}
  void send_bytes(std::string) override {
    if (!seen.exchange(true)) at = Steady::now();
  }
  bool closed() const override { return false; }
  std::uint64_t id() const override { return 0; }
  std::atomic<bool> seen{false};
  Steady::time_point at;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  auto input = platform::make_x11_input();
  auto hook = dictation::make_keyboard_hook(*input);
  hook->set_shortcuts({{"Ctrl", "Win"}});
  auto [key_tx, key_rx] = Channel<dictation::KeyEvent>::make();
  std::thread([&hook, tx = std::move(key_tx)] { hook->run(tx); }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  dictation::AudioMicrophones microphones(platform::make_audio_host());

  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), super = XKeysymToKeycode(d, XK_Super_L);
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    auto channel = std::make_shared<FirstFrame>();
    const auto start = Steady::now();
    XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(d, super, True, CurrentTime);
    XSync(d, False);
    bool pressed = false;
    while (auto e = key_rx.recv_for(std::chrono::seconds(2))) {
      if (e->kind == dictation::KeyEvent::Kind::kPressed) {
        pressed = true;
        break;
      }
    }
    auto [control_tx, control_rx] = Channel<bool>::make();
    auto [ended_tx, ended_rx] = Channel<bool>::make();
    auto [report_tx, report_rx] = Channel<dictation::StartReport>::make();
    std::thread capture;
    if (pressed) {
      dictation::CaptureArgs args{std::nullopt, channel,
                                  std::make_shared<Channel<bool>::Receiver>(std::move(control_rx)),
                                  std::move(ended_tx), std::move(report_tx)};
      capture = std::thread([&microphones, args = std::move(args)]() mutable {
        microphones.capture_dictation(std::move(args), "hold");
      });
      const auto limit = Steady::now() + std::chrono::seconds(3);
      while (!channel->seen && Steady::now() < limit) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    XTestFakeKeyEvent(d, super, False, CurrentTime);
    XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XSync(d, False);
    control_tx = {};
    if (capture.joinable()) capture.join();
    while (key_rx.recv_for(std::chrono::milliseconds(100))) {
    }
    if (!pressed || !channel->seen) {
      std::fprintf(stderr, "run %d: %s\n", run, pressed ? "no frame" : "no key event");
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(channel->at - start).count());
  }
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("key-down to first audio frame over %zu runs: median %.1f ms, min %.1f ms, max %.1f ms"
              " (goal: median under 100 ms)\n",
              ms.size(), ms[ms.size() / 2], ms.front(), ms.back());
  XCloseDisplay(d);
  std::fflush(stdout);
  std::_Exit(0);  // the hook thread runs on
}
