#include "desktop/chromium.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "base/exe_names.h"
#include "base/files.h"
#include "base/text.h"
#include "desktop/window_listing.h"

namespace velq::desktop {
namespace {

// Default profile folders under the configuration folder, by lower-cased executable stem.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kProfileFolders = {{
    {"chromium", "chromium"},
    {"chromium-browser", "chromium"},
    {"chrome", "google-chrome"},
    {"google-chrome", "google-chrome"},
    {"msedge", "microsoft-edge"},
    {"microsoft-edge", "microsoft-edge"},
    {"brave", "BraveSoftware/Brave-Browser"},
    {"brave-browser", "BraveSoftware/Brave-Browser"},
    {"vivaldi", "vivaldi"},
    {"vivaldi-bin", "vivaldi"},
    {"opera", "opera"},
    {"thorium", "thorium"},
}};

constexpr std::string_view kUserDataSwitch = "--user-data-dir=";

bool path_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

std::string read_text(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, 16u << 20);
  return bytes ? std::move(*bytes) : std::string();
}

}  // namespace

std::optional<std::string> user_data_dir(const std::vector<std::string>& arguments) {
  for (const std::string& arg : arguments) {
    if (arg.starts_with(kUserDataSwitch)) return arg.substr(kUserDataSwitch.size());
  }
  for (const std::string& arg : arguments) {
    const auto at = arg.find(std::string(" ") + std::string(kUserDataSwitch));
    if (at == std::string::npos) continue;
    const auto start = at + 1 + kUserDataSwitch.size();
    const auto end = arg.find(" --", start);
    return arg.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> profile_candidates(
    std::string_view exe, const std::vector<std::string>& arguments,
    const std::optional<std::filesystem::path>& config_home) {
  std::vector<std::filesystem::path> out;
  if (auto dir = user_data_dir(arguments); dir && !dir->empty()) out.emplace_back(*dir);
  if (config_home) {
    const std::string stem = lower_case(path_stem_text(exe));
    for (const auto& [name, folder] : kProfileFolders) {
      if (stem == name) out.push_back(*config_home / folder);
    }
  }
  return out;
}

bool is_chromium_family(std::string_view program) {
  static constexpr std::array<std::string_view, 8> kStemStarts = {
      "chrom", "google-chrome", "msedge", "microsoft-edge", "brave", "vivaldi", "opera", "thorium"};
  const std::string stem = lower_case(path_stem_text(program));
  return std::any_of(kStemStarts.begin(), kStemStarts.end(),
                     [&](std::string_view start) { return stem.starts_with(start); });
}

Json devtools_socket(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white(line);
    if (!line.empty()) lines.push_back(line);
    if (lines.size() == 2) break;
  }
  if (lines.size() < 2) return nullptr;
  std::string_view digits = lines[0];
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return nullptr;
  unsigned long port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return nullptr;
    port = port * 10 + static_cast<unsigned long>(c - '0');
    if (port > 65535) return nullptr;
  }
  return Json{{"path", std::string(lines[1])}, {"port", port}};
}

bool remote_debugging_on(std::string_view local_state) {
  auto doc = parse_json(local_state);
  if (!doc) return false;
  const Json* value = &doc->value;
  for (const char* key : {"devtools", "remote_debugging", "user-enabled"}) {
    if (!value->is_object()) return false;
    auto found = value->find(key);
    if (found == value->end()) return false;
    value = &*found;
  }
  return value->is_boolean() && value->get<bool>();
}

Json probe_browsers(BrowserProbePorts& ports, const Json& args) {
  const platform::WindowId front_window = ports.windows.foreground();
  const std::uint32_t front_pid = front_window ? ports.windows.pid(front_window) : 0;
  const auto config_home = ports.config_home();

  Json browsers = Json::array();
  std::vector<std::string> seen;  // lower-cased image paths of the entries
  ExeCache cache;
  for (const AppWindow& w : app_windows(ports.windows, cache, false)) {
    const std::string exe_lower = lower_case(w.exe);
    bool known = false;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i] != exe_lower) continue;
      known = true;
      if (w.pid == front_pid) browsers[i]["front"] = true;
    }
    if (known || path_stem_text(w.exe).empty()) continue;
    if (!ports.same_user || !ports.same_user(w.pid)) continue;
    std::optional<std::filesystem::path> profile;
    for (auto& candidate : profile_candidates(w.exe, ports.process_arguments(w.pid), config_home)) {
      // Another user's files could point the driver at that user's port.
      if (path_exists(candidate / "Local State") && is_ours_alone(candidate) &&
          is_ours_alone(candidate / "Local State")) {
        profile = std::move(candidate);
        break;
      }
    }
    if (!profile) continue;
    seen.push_back(exe_lower);
    browsers.push_back(Json{
        {"app", lower_case(path_stem_text(w.exe))},
        {"dir", profile->string()},
        {"exe", w.exe},
        {"front", w.pid == front_pid},
        {"on", remote_debugging_on(read_text(*profile / "Local State"))},
        {"socket", devtools_socket(is_ours_alone(*profile / "DevToolsActivePort")
                                       ? read_text(*profile / "DevToolsActivePort")
                                       : std::string())},
    });
  }

  std::string driver;
  bool has_driver = false;
  const Json* folder = args.is_object() && args.contains("folder") ? &args["folder"] : nullptr;
  const Json* version = args.is_object() && args.contains("version") ? &args["version"] : nullptr;
  if (folder && folder->is_string() && version && version->is_string()) {
    const std::filesystem::path script = ports.local_data() / folder->get<std::string>() /
                                         ("driver-" + version->get<std::string>() + ".mjs");
    driver = script.string();
    has_driver = path_exists(script);
  }
  const auto node = ports.node.find_node();
  return Json{{"browsers", std::move(browsers)},
              {"driver", driver},
              {"hasDriver", has_driver},
              {"node", node ? node->string() : std::string()}};
}

}  // namespace velq::desktop
