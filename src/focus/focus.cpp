#include "focus/focus.h"

#include <string>

#include "build_settings.h"

namespace velq::focus {
namespace {

// Focus sessions are not built yet: no session ever runs, so nothing is resumed or restored and
// the tool reports the inactive state. Actions that would need a session say there is none;
// the ones that would start or open something answer that this build does not know them.
class NoFocus final : public Focus {
 public:
  explicit NoFocus(Clock& clock) : clock_(clock) {}

  std::optional<std::int64_t> resume_saved(std::string_view) override { return std::nullopt; }
  void end_focus(std::string_view) override {}
  void restore_after_focus() override {}
  void focus_watch() override {}

  Json focus_tool(const Json& args) override {
    std::string action = "state";
    if (args.is_object()) {
      if (auto it = args.find("action"); it != args.end() && it->is_string()) {
        action = it->get<std::string>();
      }
    }
    if (action == "state" || action == "status") return status();
    if (action == "end" || action == "step" || action == "note" || action == "allow") {
      return Json{{"error", "No focus session is on."}};
    }
    if (action == "close") return Json{{"done", true}};
    if (action == "cover") return Json{{"cover", nullptr}, {"state", status()}};
    if (action == "rect") {
      if (auto rect = read_rect(args)) {
        PILL_RECT.set(*rect);
        return Json{{"done", true}};
      }
      return Json{{"error", "Give the box as four numbers."}};
    }
    return Json{{"error", std::string("This Velquor Ziduviz does not know that. Update it from ") +
                              velq::build::kProductWebsite + "."}};
  }

 private:
  Json status() {
    return Json{{"active", false},   {"deadline", 0},   {"hidden", Json::array()},
                {"note", nullptr},   {"now", clock_.wall_ms()}, {"plan", nullptr},
                {"started", 0},      {"summary", nullptr}, {"supported", false}};
  }
  static std::optional<std::array<double, 4>> read_rect(const Json& args) {
    auto it = args.find("rect");
    if (it == args.end() || !it->is_array() || it->size() != 4) return std::nullopt;
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!(*it)[i].is_number()) return std::nullopt;
      out[i] = (*it)[i].get<double>();
    }
    return out;
  }
  Clock& clock_;
};

}  // namespace

std::unique_ptr<Focus> make_focus(Clock& clock) { return std::make_unique<NoFocus>(clock); }

}  // namespace velq::focus
