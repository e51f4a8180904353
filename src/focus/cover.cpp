// The cover's two actions: report it, and send the user back to the plan's first page.
#include "focus/sessions.h"
#include "focus/status.h"

namespace velq::focus {

Json Sessions::cover_action() {
  Json cover = nullptr;
  {
    auto slot = COVER_STATE.lock();
    if (*slot) cover = cover_record_json(**slot);
  }
  return Json{{"cover", std::move(cover)}, {"state", status()}};
}

Json Sessions::cover_back(const std::optional<Plan>& plan) {
  std::string page = "about:blank";
  if (plan && !plan->pages.empty()) page = plan->pages.front();
  std::string exe;
  {
    auto slot = COVER_STATE.lock();
    if (*slot) exe = (*slot)->exe;
  }
  // A page that is not a web address would reach the program as a switch or a file to open.
  const auto address = page_address(page);
  if (address) page = *address;
  const bool done = !exe.empty() && address && ports_.programs.start(exe, {page});
  return Json{{"done", done}, {"page", page}};
}

}  // namespace velq::focus
