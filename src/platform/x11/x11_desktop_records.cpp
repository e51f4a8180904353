#include "platform/x11/x11_desktop_records.h"

#include <algorithm>

namespace velq::platform {
namespace {

// Any match outweighs every shared window, a shared window every name, emptiness and position.
constexpr long kMatched = 1'000'000;
constexpr long kSharedWindow = 100;
constexpr long kSameName = 2;
// An empty desktop is rather the one that was empty than one whose windows all left: a manager
// drops a desktop once it is emptied, and keeps an empty one of its own.
constexpr long kBothEmpty = 2;
constexpr long kSamePlace = 1;

long shared_windows(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  long shared = 0;
  for (auto w : a) {
    if (std::find(b.begin(), b.end(), w) != b.end()) ++shared;
  }
  return shared;
}

}  // namespace

std::vector<FollowedDesktop> follow_desktops(const std::vector<DesktopRecord>& before,
                                             const std::vector<ShownDesktop>& now,
                                             const std::function<DesktopId()>& new_id) {
  const std::size_t m = before.size(), n = now.size();
  const auto score = [&](std::size_t i, std::size_t j) {
    long s = kMatched + kSharedWindow * shared_windows(before[i].windows, now[j].windows);
    if (!before[i].name.empty() && before[i].name == now[j].name) s += kSameName;
    if (before[i].windows.empty() && now[j].windows.empty()) s += kBothEmpty;
    if (i == j) s += kSamePlace;
    return s;
  };
  // best[i][j]: the best total matching the first i records to the first j desktops.
  std::vector<std::vector<long>> best(m + 1, std::vector<long>(n + 1, 0));
  for (std::size_t i = 1; i <= m; ++i) {
    for (std::size_t j = 1; j <= n; ++j) {
      best[i][j] = std::max({best[i - 1][j], best[i][j - 1],
                             best[i - 1][j - 1] + score(i - 1, j - 1)});
    }
  }
  std::vector<std::optional<std::size_t>> record_of(n);
  for (std::size_t i = m, j = n; i > 0 && j > 0;) {
    if (best[i][j] == best[i - 1][j - 1] + score(i - 1, j - 1)) {
      record_of[j - 1] = i - 1;
      --i;
      --j;
    } else if (best[i][j] == best[i - 1][j]) {
      --i;
    } else {
      --j;
    }
  }
  std::vector<FollowedDesktop> out;
  for (std::size_t j = 0; j < n; ++j) {
    if (record_of[j]) {
      const auto& record = before[*record_of[j]];
      out.push_back({record.id, record.name, record.own});
    } else {
      out.push_back({new_id(), std::nullopt, {}});
    }
  }
  return out;
}

std::vector<std::string> followed_names(const std::vector<FollowedDesktop>& followed,
                                        const std::vector<ShownDesktop>& now) {
  std::vector<std::string> out;
  for (std::size_t j = 0; j < followed.size(); ++j) {
    if (followed[j].kept_name) {
      out.push_back(*followed[j].kept_name);
      continue;
    }
    const std::string shown = j < now.size() ? now[j].name : std::string();
    const bool taken = !shown.empty() && std::any_of(followed.begin(), followed.end(), [&](
                                                         const FollowedDesktop& f) {
      return f.kept_name && *f.kept_name == shown;
    });
    out.push_back(taken ? std::string() : shown);
  }
  return out;
}

DesktopWays desktop_ways(const std::string& manager_name,
                         const std::function<bool()>& dynamic_workspaces) {
  DesktopWays ways;
  const bool shell = manager_name == "GNOME Shell";
  if (!shell && manager_name != "Mutter") return ways;
  // Both turn _NET_DESKTOP_NAMES and, with dynamic workspaces, _NET_NUMBER_OF_DESKTOPS into
  // the person's settings; only the shell adds and drops workspaces as windows need them.
  ways.names_in_settings = true;
  if (dynamic_workspaces()) {
    ways.shell_workspaces = shell;
    ways.no_new_desktops = !shell;
  }
  return ways;
}

std::string joined_names(const std::vector<std::string>& names) {
  std::string raw;
  for (const auto& name : names) {
    raw += name;
    raw += '\0';
  }
  return raw;
}

std::vector<std::string> split_names(const std::string& raw) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < raw.size() && out.size() < kMaxDesktops) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    out.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace velq::platform
