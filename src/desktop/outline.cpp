#include "desktop/outline.h"

#include <algorithm>
#include <cstdlib>

#include "base/numbers.h"
#include "desktop/tool_args.h"

namespace velq::desktop {
namespace {

constexpr std::string_view kLabel = "outline";
constexpr std::int32_t kFloor = 24;
constexpr std::int32_t kLockSlack = 16;

bool true_arg(const Json& args, const char* key) {
  const Json* v = member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

bool within(std::int64_t a, std::int64_t b) { return std::llabs(a - b) <= kLockSlack; }

bool matches(const Rect& f, const Rect& r) {
  return within(f.x, r.x) && within(f.y, r.y) &&
         within(std::int64_t{f.x} + f.width, std::int64_t{r.x} + r.width) &&
         within(std::int64_t{f.y} + f.height, std::int64_t{r.y} + r.height);
}

}  // namespace

std::string outline_say_script(const std::string& label) {
  // JSON text is a JavaScript string literal once the two line separators are escaped too.
  std::string literal = to_json_text(Json(label));
  std::string escaped;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal.compare(i, 3, "\xE2\x80\xA8") == 0 || literal.compare(i, 3, "\xE2\x80\xA9") == 0) {
      escaped += literal[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      escaped += literal[i];
    }
  }
  return "window.say && window.say(" + escaped + ")";
}

Outline::Outline(framework::AppWindows& windows, OutlineTargets& targets, Clock& clock,
                 Json no_window)
    : windows_(windows), targets_(targets), clock_(clock), no_window_(std::move(no_window)) {}

Json Outline::outline_tool(const Json& args) {
  if (const std::string why = targets_.unavailable(); !why.empty()) return Json{{"error", why}};
  if (!windows_.exists(kLabel)) return no_window_;
  const auto x = number_arg(args, "x"), y = number_arg(args, "y");
  const auto width = number_arg(args, "width"), height = number_arg(args, "height");
  if (true_arg(args, "hide") || (width && height && (*width < kFloor || *height < kFloor))) {
    std::lock_guard<std::mutex> hold(mutex_);
    follow_.mode = OutlineMode::kOff;
    return Json{{"done", true}, {"hidden", true}};
  }
  const Json* label_arg = member(args, "label");
  const std::string label = label_arg && label_arg->is_string() ? label_arg->get<std::string>()
                                                                : std::string("Browser Search-Velq");
  windows_.eval(kLabel, outline_say_script(label));

  std::lock_guard<std::mutex> hold(mutex_);
  const SteadyTime now = clock_.steady_now();
  const Json follow_answer{{"done", true}, {"follow", true}, {"label", label}};
  if (true_arg(args, "follow")) {
    follow_.mode = OutlineMode::kWaiting;
    follow_.deadline = now + Millis(20000);
    follow_.rect = Rect{};
    follow_.any_window = true;
    return follow_answer;
  }
  if (follow_.mode != OutlineMode::kOff && follow_.any_window && now < follow_.deadline) {
    return follow_answer;
  }
  if (!x || !y || !width || !height) {
    return Json{{"error", "Give x, y, width and height of the app to outline."}};
  }
  follow_.mode = OutlineMode::kWaiting;
  follow_.deadline = now + Millis(12000);
  follow_.rect = Rect{*x, *y, *width, *height};
  follow_.any_window = false;
  return Json{{"done", true},
              {"height", *height},
              {"label", label},
              {"shows", "only while that window is in front, inside it"},
              {"width", *width},
              {"x", *x},
              {"y", *y}};
}

void Outline::run() {
  for (;;) {
    clock_.sleep_for(Millis(120));
    tick();
  }
}

void Outline::hide() {
  if (!shown_) return;
  windows_.hide(kLabel);
  shown_ = false;
}

void Outline::tick() {
  if (!windows_.exists(kLabel)) return;
  Rect box;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto hide_now = [&] {
      lock.unlock();
      hide();
    };
    if (follow_.mode == OutlineMode::kOff) return hide_now();
    if (clock_.steady_now() >= follow_.deadline) {
      follow_.mode = OutlineMode::kOff;
      return hide_now();
    }
    const auto front = targets_.front_window();
    if (!front) return hide_now();
    const bool own = front->pid == targets_.own_pid();
    if (follow_.any_window && own) return hide_now();
    const auto frame = targets_.window_frame(front->handle);
    if (!frame) return hide_now();
    if (!follow_.any_window) {
      if (follow_.mode == OutlineMode::kLocked) {
        if (front->handle != follow_.target) return hide_now();
      } else {
        if (own || !matches(frame->box, follow_.rect)) return hide_now();
        follow_.mode = OutlineMode::kLocked;
        follow_.target = front->handle;
      }
    }
    box = frame->box;
    if (front->browser) {
      // Below the browser's toolbar, whether or not the window manager draws a title bar.
      const std::int64_t inset = std::int64_t{truncate_i32(frame->scale * 86)} + frame->top_extent;
      box.y = saturate_i32(double(box.y + inset));
      box.height = saturate_i32(double(box.height - inset));
    }
  }
  if (shown_ && box == last_) return;
  windows_.set_position(kLabel, box.x, box.y);
  windows_.set_size(kLabel, static_cast<std::uint32_t>(std::max(box.width, kFloor)),
                    static_cast<std::uint32_t>(std::max(box.height, kFloor)));
  windows_.show(kLabel);
  (void)windows_.set_click_through(kLabel, true);
  shown_ = true;
  last_ = box;
}

}  // namespace velq::desktop
