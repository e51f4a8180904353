#include "focus/focus.h"

#include <limits>

#include "focus/windows.h"

namespace velq::focus {
namespace {

class FocusSessions final : public Focus {
 public:
  explicit FocusSessions(FocusPorts ports) : ports_(ports), sessions_(std::move(ports)) {}

  std::optional<std::int64_t> resume_saved(std::string_view focus_json) override {
    auto session = read_session(focus_json);
    if (!session) return std::nullopt;
    const std::uint64_t deadline = session->deadline;
    sessions_.resume(std::move(*session));
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(deadline, std::numeric_limits<std::int64_t>::max()));
  }
  void end_focus(std::string_view reason) override { (void)sessions_.end_focus(reason); }
  void restore_after_focus() override { sessions_.close_for_exit(); }
  void focus_watch() override { sessions_.focus_watch(); }
  Json focus_tool(const Json& args) override { return sessions_.focus_tool(args); }
  void place_pill() override { (void)focus::place_pill(ports_); }

 private:
  FocusPorts ports_;
  Sessions sessions_;
};

}  // namespace

std::unique_ptr<Focus> make_focus(FocusPorts ports) {
  return std::make_unique<FocusSessions>(std::move(ports));
}

}  // namespace velq::focus
