// CPU of the buddy and outline followers, each on its own thread for 5 s, with the pointer
// still and then moving. The windows and the pointer are in-process stand-ins, so the figures
// are the followers' own work; an X pointer query adds its round trip on top.
//   followers_bench      prints percent of one core per follower thread and the goals
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "desktop/buddy.h"
#include "desktop/outline.h"
#include "desktop/pointer_device.h"
#include "framework/app_windows.h"

using namespace velq;
using namespace velq::desktop;

namespace {

// Every window there, every request dropped.
class QuietWindows final : public framework::AppWindows {
 public:
  bool exists(std::string_view) override { return true; }
  std::vector<std::string> labels() override { return {}; }
  Result<void> create(const framework::WindowSpec&) override { return {}; }
  Result<void> set_click_through(std::string_view, bool) override { return {}; }
  void show(std::string_view) override {}
  void set_decorated(std::string_view, bool) override {}
  void hide(std::string_view) override {}
  void unminimize(std::string_view) override {}
  void set_focus(std::string_view) override {}
  std::optional<bool> is_visible(std::string_view) override { return true; }
  void set_size(std::string_view, std::uint32_t, std::uint32_t) override {}
  void set_position(std::string_view, std::int32_t, std::int32_t) override {}
  std::optional<Point> outer_position(std::string_view) override { return std::nullopt; }
  std::optional<Point> inner_position(std::string_view) override { return std::nullopt; }
  std::optional<platform::WindowId> native_window(std::string_view) override { return 1; }
  std::optional<std::string> url(std::string_view) override { return std::nullopt; }
  void navigate(std::string_view, const std::string&) override {}
  void eval(std::string_view, const std::string&) override {}
  void emit_to(std::string_view, std::string_view, const std::string&) override {}
  void emit_all(std::string_view, const std::string&) override {}
  std::optional<Point> cursor_position() override { return std::nullopt; }
  std::optional<Monitor> monitor_at(Point) override { return std::nullopt; }
  std::optional<Monitor> primary_monitor() override { return std::nullopt; }
  void follow_monitors(std::function<std::vector<Monitor>()>, std::function<void()>) override {}
};

class MovingPointer final : public PointerDevice {
 public:
  std::atomic<bool> moving{false};
  std::optional<PointerPoint> position() override {
    if (!moving) return PointerPoint{600, 400};
    const double t = std::chrono::duration<double>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    return PointerPoint{int(960 + 600 * std::cos(t)), int(540 + 300 * std::sin(t))};
  }
  bool move_to(std::int32_t, std::int32_t) override { return true; }
  void button(PointerButton, bool) override {}
  void wheel(bool, std::uint32_t) override {}
};

class OneWindow final : public OutlineTargets {
 public:
  std::optional<Front> front_window() override { return Front{7, 1, true}; }
  std::optional<Frame> window_frame(NativeWindow) override {
    return Frame{{100, 100, 800, 600}, 20, 1.0};
  }
  std::uint32_t own_pid() override { return 2; }
};

double cpu_seconds(pthread_t thread) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main() {
  QuietWindows windows;
  MovingPointer pointer;
  OneWindow targets;
  BuddyState state;
  Outline outline(windows, targets, system_clock(), Json::object());
  (void)outline.outline_tool(Json{{"follow", true}});

  const MonitorAt monitor_at = [](std::int32_t, std::int32_t) {
    return std::optional<Monitor>(Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0});
  };
  std::thread buddy(
      [&] { BuddyFollower(state, windows, monitor_at, pointer, system_clock()).run(); });
  std::thread outliner([&] { outline.run(); });
  for (bool moving : {false, true}) {
    pointer.moving = moving;
    const double b0 = cpu_seconds(buddy.native_handle());
    const double o0 = cpu_seconds(outliner.native_handle());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double b = (cpu_seconds(buddy.native_handle()) - b0) / 5 * 100;
    const double o = (cpu_seconds(outliner.native_handle()) - o0) / 5 * 100;
    std::printf("pointer %-6s buddy follower %.3f %% of a core, outline follower %.3f %%\n",
                moving ? "moving" : "still", b, o);
  }
  std::printf("goals: under 1 %% with the pointer still, under 3 %% moving\n");
  std::fflush(stdout);
  std::_Exit(0);  // the followers never return
}
