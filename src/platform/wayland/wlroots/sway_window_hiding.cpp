#include "platform/wayland/wlroots/sway_window_hiding.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/wlroots/sway_ipc.h"
#include "platform/wayland/wlroots/sway_window_list.h"

namespace velq::platform {
namespace {

// A hidden window's mark: "velq-hidden:CON:t|f:WORKSPACE" (tiled or floating, and the workspace
// it was on). sway lets one container only carry a mark, hence the container's id in it.
constexpr std::string_view kMarkPrefix = "velq-hidden:";

struct HiddenFrom {
  bool tiled = false;
  std::string workspace;
};

std::optional<HiddenFrom> hidden_from(const SwayWindow& w) {
  const std::string own = std::string(kMarkPrefix) + std::to_string(w.con_id) + ":";
  for (const std::string& mark : w.marks) {
    if (!mark.starts_with(own) || mark.size() < own.size() + 2 || mark[own.size() + 1] != ':') {
      continue;
    }
    return HiddenFrom{mark[own.size()] == 't', mark.substr(own.size() + 2)};
  }
  return std::nullopt;
}

class SwayWindowHiding final : public WindowHiding {
 public:
  explicit SwayWindowHiding(std::unique_ptr<WindowHiding> x11) : x11_(std::move(x11)) {}

  void hide(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto w = find(window);
    if (!w) return x11_->hide(window);
    if (w->scratchpad) return;
    std::string mark = std::string(kMarkPrefix) + std::to_string(w->con_id) +
                       (w->floating ? ":f:" : ":t:") + w->workspace;
    // A workspace a command cannot carry is not told: the window comes back where the person is.
    auto quoted = sway_quote(mark);
    if (!quoted) {
      mark = std::string(kMarkPrefix) + std::to_string(w->con_id) + (w->floating ? ":f:" : ":t:");
      quoted = sway_quote(mark);
    }
    (void)on(*w, "mark --add " + *quoted + ", move scratchpad");
  }

  void show(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto w = find(window);
    if (!w) return x11_->show(window);
    show(*w);
  }

  void show_marked() override {
    x11_->show_marked();
    std::lock_guard<std::mutex> hold(mutex_);
    for (const SwayWindow& w : read()) {
      if (hidden_from(w)) show(w);
    }
  }

  bool is_window(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return find(window) || x11_->is_window(window);
  }

  std::uint32_t owner_pid(WindowId window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto w = find(window);
    return w ? w->pid : x11_->owner_pid(window);
  }

  // sway tells no Wayland window's kind; XWayland's say theirs.
  bool is_dialog(WindowId window) override {
    if (window & kSwayNativeWindow) return false;
    return x11_->is_dialog(window);
  }

 private:
  // Out of the scratchpad onto its own workspace, tiled again if it was, and the focus left
  // where it was (sway focuses a window it shows). One already out (the person's doing) only
  // loses our mark; one in the scratchpad without it is the person's and stays there.
  void show(const SwayWindow& w) {
    const auto from = hidden_from(w);
    if (w.scratchpad && !from) return;
    std::optional<std::int64_t> focused;
    for (const SwayWindow& other : read()) {
      if (other.focused && !other.scratchpad) focused = other.con_id;
    }
    std::string command;
    if (w.scratchpad) {
      command = "scratchpad show, ";
      // A workspace gone meanwhile (a focus session's own, removed) is not made again: the
      // window stays where the person is.
      if (!from->workspace.empty() && workspace_exists(from->workspace)) {
        if (auto name = sway_quote(from->workspace)) {
          command += "move container to workspace " + *name + ", ";
        }
      }
      if (from->tiled) command += "floating disable, ";
    }
    for (const std::string& mark : w.marks) {
      if (!mark.starts_with(kMarkPrefix)) continue;
      if (auto quoted = sway_quote(mark)) command += "unmark " + *quoted + ", ";
    }
    if (command.empty()) return;
    command.resize(command.size() - 2);
    (void)on(w, command);
    if (w.scratchpad && focused && *focused != w.con_id) {
      (void)ipc_.command("[con_id=" + std::to_string(*focused) + "] focus");
    }
  }

  bool workspace_exists(const std::string& name) {
    auto reply = ipc_.request(SwayMessage::kWorkspaces);
    if (!reply) return false;
    for (const SwayWorkspace& ws : parse_sway_workspaces(*reply)) {
      if (ws.name == name) return true;
    }
    return false;
  }

  std::vector<SwayWindow> read() {
    auto tree = ipc_.request(SwayMessage::kTree);
    if (!tree) return {};
    return parse_sway_tree(*tree);
  }

  std::optional<SwayWindow> find(WindowId window) {
    for (SwayWindow& w : read()) {
      if (sway_window_id(w) == window) return std::move(w);
    }
    return std::nullopt;
  }

  bool on(const SwayWindow& w, const std::string& command) {
    return ipc_.command("[con_id=" + std::to_string(w.con_id) + "] " + command).has_value();
  }

  std::unique_ptr<WindowHiding> x11_;
  std::mutex mutex_;
  SwayIpc ipc_;
};

}  // namespace

std::unique_ptr<WindowHiding> make_sway_window_hiding(std::unique_ptr<WindowHiding> x11) {
  return std::make_unique<SwayWindowHiding>(std::move(x11));
}

}  // namespace velq::platform
