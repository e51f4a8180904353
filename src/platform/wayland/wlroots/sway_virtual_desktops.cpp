#include "platform/wayland/wlroots/sway_virtual_desktops.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "platform/wayland/wlroots/sway_ipc.h"
#include "platform/wayland/wlroots/sway_window_list.h"

namespace velq::platform {
namespace {

// Two FNV-1a hashes of the name with different offsets.
DesktopId id_of_name(const std::string& name) {
  DesktopId id;
  std::uint64_t halves[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
  for (std::uint64_t& h : halves) {
    for (unsigned char c : "sway workspace " + name) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  }
  for (int i = 0; i < 16; ++i)
    id.bytes[i] = static_cast<std::uint8_t>(halves[i / 8] >> (8 * (i % 8)));
  return id;
}

constexpr const char* kUnknown = "sway has no such workspace";

// A workspace name quoted for a command; an error for one (named elsewhere) that a command
// cannot carry.
Result<std::string> command_name(const std::string& name) {
  auto q = sway_quote(name);
  if (!q) return unexpected(std::string("the workspace's name cannot be carried in a command"));
  return *q;
}

class SwayVirtualDesktops final : public VirtualDesktops {
 public:
  Result<std::size_t> count() override {
    auto all = list();
    if (!all) return unexpected(all.error());
    return all->size();
  }

  bool makes_desktops() override { return true; }

  Result<std::vector<VirtualDesktop>> list() override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto names = names_now();
    if (!names) return unexpected(names.error());
    std::vector<VirtualDesktop> out;
    for (const std::string& name : *names) {
      out.push_back({id_for(name), name, own_.contains(name) ? name : std::string()});
    }
    return out;
  }

  Result<DesktopId> create() override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto names = names_now();
    if (!names) return unexpected(names.error());
    for (int n = 1;; ++n) {
      const std::string name = std::to_string(n);
      if (std::find(names->begin(), names->end(), name) != names->end()) continue;
      held_.push_back(name);
      return id_for(name);
    }
  }

  Result<void> rename(const DesktopId& desktop, const std::string& name) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto old = name_of(desktop);
    if (!old) return unexpected(old.error());
    auto to = sway_quote(name);
    if (!to || name.empty() || name.rfind("__", 0) == 0) {
      return unexpected(std::string("sway cannot name a workspace so"));
    }
    if (auto held = std::find(held_.begin(), held_.end(), *old); held != held_.end()) {
      *held = name;
    } else {
      auto from = command_name(*old);
      if (!from) return unexpected(from.error());
      if (auto done = ipc_.command("rename workspace " + *from + " to " + *to); !done) {
        return unexpected(done.error());
      }
    }
    ids_[name] = desktop;
    ids_.erase(*old);
    seen_.erase(*old);
    own_.erase(*old);
    own_.insert(name);
    return {};
  }

  Result<void> remove(const DesktopId& desktop, const DesktopId& fallback) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto name = name_of(desktop);
    auto to = name_of(fallback);
    if (!name) return unexpected(name.error());
    if (!to) return unexpected(to.error());
    auto target = command_name(*to);
    if (!target) return unexpected(target.error());
    auto tree = ipc_.request(SwayMessage::kTree);
    if (!tree) return unexpected(tree.error());
    for (const SwayWindow& w : parse_sway_tree(*tree)) {
      if (w.workspace != *name) continue;
      auto moved = ipc_.command("[con_id=" + std::to_string(w.con_id) +
                                "] move container to workspace " + *target);
      if (!moved) return unexpected(moved.error());
    }
    if (auto now = focused(); now && *now == *name) {
      if (auto done = ipc_.command("workspace " + *target); !done) return unexpected(done.error());
    }
    std::erase(held_, *name);
    own_.erase(*name);
    seen_.erase(*name);
    return {};
  }

  Result<DesktopId> current() override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto name = focused();
    if (!name) return unexpected(name.error());
    return id_for(*name);
  }

  Result<void> switch_to(const DesktopId& desktop) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto name = name_of(desktop);
    if (!name) return unexpected(name.error());
    auto target = command_name(*name);
    if (!target) return unexpected(target.error());
    auto done = ipc_.command("workspace " + *target);
    if (!done) return unexpected(done.error());
    std::erase(held_, *name);
    return {};
  }

  Result<std::optional<DesktopId>> window_desktop(DesktopWindow window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto w = find(window);
    if (!w) return unexpected(w.error());
    if (w->scratchpad) return std::optional<DesktopId>();
    return std::optional<DesktopId>(id_for(w->workspace));
  }

  Result<void> move_window(DesktopWindow window, const DesktopId& desktop) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto name = name_of(desktop);
    if (!name) return unexpected(name.error());
    auto target = command_name(*name);
    if (!target) return unexpected(target.error());
    auto w = find(window);
    if (!w) return unexpected(w.error());
    auto done = ipc_.command("[con_id=" + std::to_string(w->con_id) +
                             "] move container to workspace " + *target);
    if (!done) return unexpected(done.error());
    std::erase(held_, *name);
    return {};
  }

  // sway keeps only a floating window on every workspace.
  Result<void> pin(DesktopWindow window) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto w = find(window);
    if (!w) return unexpected(w.error());
    return ipc_.command("[con_id=" + std::to_string(w->con_id) +
                        "] floating enable, sticky enable");
  }

 private:
  // The workspaces in sway's order, then the names held here.
  Result<std::vector<std::string>> names_now() {
    auto reply = ipc_.request(SwayMessage::kWorkspaces);
    if (!reply) return unexpected(reply.error());
    std::vector<std::string> out;
    for (const SwayWorkspace& ws : parse_sway_workspaces(*reply)) {
      out.push_back(ws.name);
      seen_.insert(ws.name);
    }
    std::erase_if(held_, [&](const std::string& n) {
      return std::find(out.begin(), out.end(), n) != out.end();
    });
    out.insert(out.end(), held_.begin(), held_.end());
    return out;
  }

  Result<std::string> focused() {
    auto reply = ipc_.request(SwayMessage::kWorkspaces);
    if (!reply) return unexpected(reply.error());
    for (const SwayWorkspace& ws : parse_sway_workspaces(*reply)) {
      if (ws.focused) return ws.name;
    }
    return unexpected(std::string("sway shows no workspace"));
  }

  DesktopId id_for(const std::string& name) {
    auto it = ids_.find(name);
    return it != ids_.end() ? it->second : id_of_name(name);
  }

  Result<std::string> name_of(const DesktopId& desktop) {
    auto names = names_now();
    if (!names) return unexpected(names.error());
    for (const std::string& name : *names) {
      if (id_for(name) == desktop) return name;
    }
    // An empty workspace that sway let go of since it was listed: its name makes it again.
    for (const std::string& name : seen_) {
      if (id_for(name) == desktop) return name;
    }
    return unexpected(std::string(kUnknown));
  }

  Result<SwayWindow> find(DesktopWindow window) {
    auto tree = ipc_.request(SwayMessage::kTree);
    if (!tree) return unexpected(tree.error());
    for (SwayWindow& w : parse_sway_tree(*tree)) {
      if (sway_window_id(w) == window) return std::move(w);
    }
    return unexpected(std::string("the window is gone"));
  }

  std::mutex mutex_;
  SwayIpc ipc_;
  std::vector<std::string> held_;         // names made here that sway does not show yet
  std::map<std::string, DesktopId> ids_;  // ids that a rename here carried to a new name
  std::set<std::string> own_;             // names this process gave
  std::set<std::string> seen_;            // every workspace listed, removed ones aside
};

}  // namespace

std::unique_ptr<VirtualDesktops> make_sway_virtual_desktops() {
  return std::make_unique<SwayVirtualDesktops>();
}

}  // namespace velq::platform
