#include "shell/update/update_task.h"

#include <cstdio>
#include <limits>
#include <thread>

#include "base/files.h"
#include "shell/update/manifest.h"
#include "shell/update/minisign.h"
#include "shell/update/package.h"
#include "shell/update/version.h"

namespace velq::update {
namespace {

constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

UpdateConfig with_defaults(UpdateConfig config) {
  if (!config.clock) config.clock = &system_clock();
  if (!config.http) config.http = platform::make_http_client();
  if (config.executable.empty()) {
    std::error_code ec;
    config.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  }
  return config;
}

Result<std::string> fetch(platform::HttpClient& http, platform::HttpRequest request) {
  VELQ_ASSIGN_OR_RETURN(auto response, http.get(request));
  if (response.status < 200 || response.status > 299) {
    return unexpected(request.url + " answered " + std::to_string(response.status) + ".");
  }
  return std::move(response.body);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A file name's extension: "." and a letter, then only letters, digits and "." (".tar.gz").
bool is_extension(std::string_view rest) {
  if (rest.size() < 2 || rest[0] != '.' || is_digit(rest[1]) || rest[1] == '.') return false;
  return rest.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.") ==
         std::string_view::npos;
}

// What may follow a file name's version: nothing, "_" and anything (no version holds one), the
// extension, or "-" and only whole "-"-separated words of `target` up to one of those.
bool ends_version(std::string_view rest, std::string_view target) {
  const auto ends = [](std::string_view r) { return r.empty() || r[0] == '_' || is_extension(r); };
  if (ends(rest)) return true;
  while (rest.starts_with('-')) {
    rest.remove_prefix(1);
    bool matched = false;
    for (std::string_view words = target; !words.empty() && !matched;) {
      const auto dash = words.find('-');
      const std::string_view word = words.substr(0, dash);
      if (!word.empty() && rest.starts_with(word) &&
          (rest.size() == word.size() ||
           std::string_view("-._").find(rest[word.size()]) != std::string_view::npos)) {
        rest.remove_prefix(word.size());
        matched = true;
      }
      words.remove_prefix(dash == std::string_view::npos ? words.size() : dash + 1);
    }
    if (!matched) return false;
    if (ends(rest)) return true;
  }
  return false;
}

// `version` inside `name` as its whole version (see trusted_comment_names): not the tail of a
// longer one ("11.16.0", "1.0.0+1.16.0", "2.0.0-1.16.0"), and not followed by more of one
// ("1.16.0.1", "1.16.0-rc.1-linux-x86_64", "1.16.0-linux-rc.1").
bool names_version(std::string_view name, std::string_view version, std::string_view target) {
  if (version.empty()) return false;
  for (auto at = name.find(version); at != std::string_view::npos;
       at = name.find(version, at + 1)) {
    const char before = at == 0 ? '\0' : name[at - 1];
    const bool starts = !is_digit(before) && before != '.' && before != '+' &&
                        !(before == '-' && at >= 2 && is_digit(name[at - 2]));
    if (starts && ends_version(name.substr(at + version.size()), target)) return true;
  }
  return false;
}

// The last path segment of a url, without its query or fragment.
std::string_view url_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

}  // namespace

bool trusted_comment_names(std::string_view comment, const Release& release,
                           std::string_view target) {
  const std::string_view file = url_file_name(release.url);
  while (!comment.empty()) {
    const auto gap = comment.find_first_of(" \t");
    const std::string_view field = comment.substr(0, gap);
    if (field.starts_with("version:") && field.substr(8) == release.version_text) return true;
    if (field.starts_with("file:") && !file.empty() && field.substr(5) == file &&
        names_version(file, release.version_text, target)) {
      return true;
    }
    if (gap == std::string_view::npos) break;
    comment.remove_prefix(gap + 1);
  }
  return false;
}

bool is_package_managed(const std::filesystem::path& executable) {
  if (!executable.is_absolute()) return false;
  const std::string path = executable.lexically_normal().string();
  return path.starts_with("/usr/") && !path.starts_with("/usr/local/");
}

std::string package_managed_notice() {
  return std::string(build::kProductName) +
         " was installed by the package manager, which updates it: it does not update itself.";
}

Result<CheckOutcome> check_once(UpdateHost& host, const UpdateConfig& given) {
  const UpdateConfig config = with_defaults(given);
  // The updater's own settings; a bad one ends the check before anything is fetched.
  VELQ_ASSIGN_OR_RETURN(auto key, parse_public_key(config.public_key));
  VELQ_ASSIGN_OR_RETURN(auto running, parse_version(config.version));
  if (config.endpoint.empty()) return unexpected("No update endpoint is set.");
  if (config.executable.empty()) return unexpected("The running executable is unknown.");

  VELQ_ASSIGN_OR_RETURN(auto manifest,
                        fetch(*config.http, {.url = config.endpoint,
                                             .headers = {{"Accept", "application/json"}},
                                             .max_bytes = kMaxManifestBytes,
                                             .timeout = std::chrono::seconds(60)}));
  VELQ_ASSIGN_OR_RETURN(auto release, parse_manifest(manifest, config.target));
  if (compare_versions(release.version, running) <= 0) return CheckOutcome::kNoUpdate;
  // A folder the new file cannot go into would fail every install after a whole download.
  VELQ_RETURN_IF_ERROR(check_replaceable(config.executable));

  VELQ_ASSIGN_OR_RETURN(auto package,
                        fetch(*config.http, {.url = release.url,
                                             .headers = {{"Accept", "application/octet-stream"}},
                                             .max_bytes = kMaxPackageBytes,
                                             .timeout = std::chrono::seconds(3600)}));
  // Nothing of the package is looked into before its signature holds.
  VELQ_ASSIGN_OR_RETURN(auto trusted, verify_minisign(key, package, release.signature));
  if (!trusted_comment_names(trusted, release, config.target)) {
    return unexpected("The signature does not name release " + release.version_text + ".");
  }
  VELQ_ASSIGN_OR_RETURN(auto executable, unpack_executable(package));
  // The bytes in place came from this release already (the manifest still names a version above
  // the one they report): installing them again would restart into the same check for good.
  if (auto current = read_regular_file(config.executable, kMaxExecutableBytes);
      current && *current == executable) {
    return CheckOutcome::kNoUpdate;
  }
  VELQ_RETURN_IF_ERROR(replace_executable(config.executable, executable));
  host.tear_down();
  host.restart(config.executable);
  return CheckOutcome::kInstalled;
}

void run_checks(UpdateHost& host, const UpdateConfig& given, std::uint64_t rounds) {
  const UpdateConfig config = with_defaults(given);
  if (is_package_managed(config.executable)) {
    const std::string line = package_managed_notice();
    if (config.notice) {
      config.notice(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    return;
  }
  for (std::uint64_t round = 0; round < rounds; ++round) {
    try {
      (void)check_once(host, config);
    } catch (...) {
      // Failures are dropped, also those a library throws (an allocation that fails).
    }
    config.clock->sleep_for(kCheckInterval);
  }
}

void start_update_task(UpdateHost& host, UpdateConfig config) {
  // Resolved here, before the thread runs, so /proc/self/exe still names the running file.
  std::thread([&host, config = with_defaults(std::move(config))] {
    run_checks(host, config, std::numeric_limits<std::uint64_t>::max());
  }).detach();
}

}  // namespace velq::update
