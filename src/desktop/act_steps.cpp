// Until the step runner is built in, no step can run: each answers that it cannot be run.
#include "desktop/act_steps.h"

#include "desktop/text.h"

namespace velq::desktop {
namespace {

class NoActSteps final : public ActSteps {
 public:
  std::optional<std::string> run_act_step(const Json& step, ExeCache&,
                                          std::vector<PageCheck>&) override {
    return to_json_text(step) + " is not a step this can run.";
  }
  std::optional<std::string> step_address(const Json& step) override {
    if (step.is_object()) {
      auto go = step.find("go");
      if (go != step.end() && go->is_string()) return go->get<std::string>();
    }
    return std::nullopt;
  }
  bool tab_title_is_blank(std::string_view title) override { return trim_white(title).empty(); }
};

}  // namespace

std::unique_ptr<ActSteps> make_act_steps(ActStepDeps) { return std::make_unique<NoActSteps>(); }

}  // namespace velq::desktop
