// Our ids of the window manager's desktops, kept as they follow their desktops through
// insertions and removals made by anyone (the manager itself, a pager, a key binding). The
// desktops have only positions under EWMH, and most managers keep names by position too, so a
// desktop is told by the windows it held when last seen, then by its name, then by its place.
// No OS headers here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/virtual_desktops.h"

namespace velq::platform {

// One desktop as last seen: its id, the name it had, the name we gave it (empty when none),
// and the windows on it.
struct DesktopRecord {
  DesktopId id;
  std::string name;
  std::string own;
  std::vector<std::uint64_t> windows;
};

// A desktop as shown now: its name and the windows on it.
struct ShownDesktop {
  std::string name;
  std::vector<std::uint64_t> windows;
};

struct FollowedDesktop {
  DesktopId id;
  std::optional<std::string> kept_name;  // the recorded name of a desktop that was followed
  std::string own;                       // the name we gave it; empty when none
};

// Thread: any. Matches the records, in order, to the desktops shown now (at most one record a
// desktop, order kept): as many as can be matched, then the most shared windows, then equal
// names and empty ones kept empty, then unchanged positions. A desktop matched to no record
// gets `new_id()`.
std::vector<FollowedDesktop> follow_desktops(const std::vector<DesktopRecord>& before,
                                             const std::vector<ShownDesktop>& now,
                                             const std::function<DesktopId()>& new_id);

// Thread: any. The names the desktops should show after `followed`: a followed desktop keeps
// its recorded name (so names stay with their desktops whoever moved or rewrote them); a new one
// keeps the name shown, unless that name is recorded for another desktop, which took it with it.
std::vector<std::string> followed_names(const std::vector<FollowedDesktop>& followed,
                                        const std::vector<ShownDesktop>& now);

// What a window manager does with desktops.
struct DesktopWays {
  bool shell_workspaces = false;   // keeps one empty desktop last; a window moved there keeps it
  bool no_new_desktops = false;    // a request for another desktop changes nothing (or settings)
  bool names_in_settings = false;  // stores the names a client sets in the person's settings
};

// Thread: any. The ways of a manager by the name it gives itself; `dynamic_workspaces` is asked
// only of the managers that have them.
DesktopWays desktop_ways(const std::string& manager_name,
                         const std::function<bool()>& dynamic_workspaces);

// The most desktops taken from the root's properties: any client can write them, and every
// desktop costs a record and a name (and the matching compares each record with each desktop).
inline constexpr std::size_t kMaxDesktops = 1024;

// A list of names as _NET_DESKTOP_NAMES holds them: each one ended by a NUL byte. At most
// kMaxDesktops names are read.
std::string joined_names(const std::vector<std::string>& names);
std::vector<std::string> split_names(const std::string& raw);

}  // namespace velq::platform
