// The agents' virtual desktop: the tracked agent processes, their windows gathered onto the
// desktop "Browser Search-Velq", the desktop look-ups of the focus sessions, and the `desktops`
// tool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "desktop/desktop.h"
#include "platform/virtual_desktops.h"

namespace velq::desktop {

inline constexpr std::string_view kAgentZiduvizName = "Browser Search-Velq";

using platform::DesktopId;

// A process's start time (clock ticks after boot); none when it is not running. The real one
// asks platform::process_start_time.
using StartTimeReader = std::function<std::optional<std::uint64_t>(std::uint32_t pid)>;
StartTimeReader proc_start_times();

// What the agents' desktop needs of the window list. Thread: any.
class AgentWindowPort {
 public:
  struct Window {
    NativeWindow handle = 0;
    std::uint32_t pid = 0;
  };
  virtual ~AgentWindowPort() = default;
  // The listed app windows, front first; those on other desktops only with `include_cloaked`.
  virtual std::vector<Window> app_windows(bool include_cloaked) = 0;
  // The visible frame's left edge; none when it cannot be read.
  virtual std::optional<std::int32_t> frame_x(NativeWindow window) = 0;
  virtual bool move_window(NativeWindow window, std::int32_t x, std::int32_t y) = 0;
  virtual void set_foreground(NativeWindow window) = 0;
};

// The process ids that agents started, at most 256, oldest first, each kept with its process's
// start time, so an id the system gives to a later program matches none of its windows.
// Thread: any.
class TrackedPids {
 public:
  explicit TrackedPids(StartTimeReader start_times) : start_times_(std::move(start_times)) {}

  // Adds the non-negative integers of a JSON array (low 32 bits); an id given again takes its
  // process's current start time. The oldest go past 256.
  void add(const Json& pids);
  std::vector<std::uint32_t> pids() const;
  std::size_t size() const;
  // Whether `pid` is tracked and still the process it was when it was added.
  bool matches(std::uint32_t pid) const;

 private:
  struct Entry {
    std::uint32_t pid;
    std::optional<std::uint64_t> start;
  };
  StartTimeReader start_times_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Parses a desktop id text: hexadecimal, one leading "+" allowed, leading zeros optional, at
// most 128 bits. None for anything else.
std::optional<DesktopId> parse_ziduviz_id(std::string_view text);

class Ziduvizs {
 public:
  Ziduvizs(platform::VirtualDesktops& desktops, AgentWindowPort& windows,
           StartTimeReader start_times, Clock& clock);

  // Thread: any, for all below.
  std::optional<DesktopId> find_agent_ziduviz();
  // Found by name, or created and named. A desktop whose naming failed is named on the next
  // call (while it exists) instead of another being made.
  std::optional<DesktopId> agent_ziduviz();
  static std::string ziduviz_id_text(const DesktopId& desktop);
  std::optional<DesktopId> ziduviz_by_id(std::string_view text);
  bool switch_ziduviz(std::string_view text);
  std::optional<std::string> current_ziduviz_id();

  std::vector<AgentWindowPort::Window> tracked_windows(bool include_cloaked);
  // How many tracked windows of the current desktop moved to the agents' desktop.
  std::uint64_t gather_agent_windows();
  // Pins each window to every desktop; failures are ignored.
  void pin(const std::vector<NativeWindow>& windows);

  // One pass of the watch: gathers unless the agents' windows are shown or nothing is tracked.
  void watch_pass();
  // Thread body: a pass every 0.4 s, for ever.
  [[noreturn]] void watch();

  // The `desktops` tool. `unknown` is the answer for an action it does not know.
  Json desktops_tool(const Json& args, const Json& unknown);

  TrackedPids& tracked() { return tracked_; }
  bool agents_shown() const { return agents_shown_.load(); }

 private:
  Json status();
  Json show();

  platform::VirtualDesktops& desktops_;
  AgentWindowPort& windows_;
  Clock& clock_;
  TrackedPids tracked_;
  std::atomic<bool> agents_shown_{false};
  std::mutex agent_mutex_;             // one creation of the agents' desktop at a time
  std::optional<DesktopId> unnamed_;   // created, naming failed (under agent_mutex_)
};

}  // namespace velq::desktop
