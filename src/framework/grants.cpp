#include "framework/grants.h"

#include <algorithm>
#include <cctype>

#include "framework/command_names.h"

namespace velq::framework {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The parts of an absolute address that a pattern compares: scheme, host, port (empty for the
// scheme's default) and path (query and fragment dropped).
struct UrlParts {
  std::string scheme, host, port, path;
};

std::optional<UrlParts> split_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = lower(url.substr(0, sep));
  if (!std::all_of(parts.scheme.begin(), parts.scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(sep + 3);
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (!authority.empty() && authority.front() == '[') {  // IPv6 literal
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      parts.port = std::string(after.substr(1));
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    parts.port = std::string(authority.substr(colon + 1));
  }
  if (!std::all_of(parts.port.begin(), parts.port.end(),
                   [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  while (parts.port.size() > 1 && parts.port.front() == '0') parts.port.erase(0, 1);
  if ((parts.port == "80" && (parts.scheme == "http" || parts.scheme == "ws")) ||
      (parts.port == "443" && (parts.scheme == "https" || parts.scheme == "wss"))) {
    parts.port.clear();
  }
  parts.host = lower(host);
  if (parts.host.empty()) return std::nullopt;
  auto path_end = tail.find_first_of("?#");
  parts.path = std::string(tail.substr(0, path_end));
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

}  // namespace

std::string page_command_name(std::string_view module, std::string_view operation) {
  return "velq:" + std::string(module) + "|" + std::string(operation);
}

namespace {
std::vector<std::string> names_of(std::span<const CommandModule> modules) {
  std::vector<std::string> names;
  for (const auto& module : modules) {
    for (auto operation : module.operations) names.push_back(page_command_name(module.name, operation));
  }
  return names;
}
}  // namespace

const std::vector<std::string>& framework_page_commands() {
  static const std::vector<std::string> kAll = [] {
    auto names = names_of(granted_modules());
    names.emplace_back(page_commands::kChannelOpen);
    return names;
  }();
  return kAll;
}

const std::vector<std::string>& autostart_page_commands() {
  static const std::vector<std::string> kAutostart = {
      std::string(page_commands::kAutostartEnable), std::string(page_commands::kAutostartDisable),
      std::string(page_commands::kAutostartIsEnabled)};
  return kAutostart;
}

const std::vector<std::string>& refused_page_commands() {
  static const std::vector<std::string> kRefused = names_of(refused_modules());
  return kRefused;
}

bool wildcard_matches(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking to the last '*'.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string url_origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  auto end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

bool is_local_page(std::string_view url) {
  auto parts = split_url(url);
  return parts && parts->scheme == kLocalScheme && parts->host == "app" && parts->port.empty();
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  auto want = split_url(pattern);
  auto have = split_url(url);
  if (!want || !have) return false;
  return want->scheme == have->scheme && want->host == have->host && want->port == have->port &&
         wildcard_matches(want->path, have->path);
}

Grants::Grants() {
  // Granted to no window: known, so refused.
  add(Grant{"refused", {}, false, {}, refused_page_commands()});
}

void Grants::add(Grant grant) {
  std::size_t index = grants_.size();
  for (const auto& command : grant.commands) by_command_.emplace(command, index);
  grants_.push_back(std::move(grant));
}

std::optional<std::string> Grants::check(std::string_view command, std::string_view window_label,
                                         std::string_view url) const {
  const bool local = is_local_page(url);
  auto [first, last] = by_command_.equal_range(command);
  for (auto it = first; it != last; ++it) {
    const Grant& grant = grants_[it->second];
    bool window_fits = std::any_of(grant.windows.begin(), grant.windows.end(), [&](const auto& p) {
      return wildcard_matches(p, window_label);
    });
    if (!window_fits) continue;
    if (local ? grant.local
              : std::any_of(grant.remote_urls.begin(), grant.remote_urls.end(),
                            [&](const auto& p) { return url_pattern_matches(p, url); })) {
      return std::nullopt;
    }
  }
  return not_allowed_error(command);
}

std::string not_allowed_error(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_error(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace velq::framework
