// The update task: checks the update endpoint at once and then every 21,600 s; a release newer
// than the running version is downloaded, its minisign signature verified, its executable put in
// place of the running one, and the application restarted. Every failure is dropped without any
// output; the next check comes at its time.
//
// Order of an install: verify the package, unpack it and rename the new executable over the old
// one, and only then tear the application down and restart it. A failure before the rename
// leaves the application as it was, tray and windows included.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "build_settings.h"
#include "platform/http_client.h"

namespace velq::update {

inline constexpr std::chrono::seconds kCheckInterval{21600};

// What the task asks of the application once the new executable is in place.
// Thread: the update thread; each call returns only when its work is done.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // Removes the tray icon and hides every window (post to the main thread and wait for it).
  virtual void tear_down() = 0;
  // Replaces the process with `executable` (exec); in the application this does not return.
  virtual void restart(const std::filesystem::path& executable) = 0;
};

struct UpdateConfig {
  std::string endpoint = build::kUpdateEndpoint;  // the release manifest's address
  // The minisign public key (see minisign.h for the forms). Empty means no key: every check is
  // dropped before anything is fetched.
  std::string public_key = build::kUpdatePublicKey;
  std::string version = build::kVersion;  // the running version
  std::string target = "linux-x86_64";    // the `platforms` entry to use
  // The executable to replace; empty means the target of /proc/self/exe when the task starts.
  std::filesystem::path executable;
  Clock* clock = nullptr;                      // sleeps between checks; null: system_clock()
  std::shared_ptr<platform::HttpClient> http;  // null: platform::make_http_client()
  // Where the one line for a package-managed install goes; null: standard error.
  std::function<void(const std::string& line)> notice;
};

// Whether the package manager owns `executable`: it lies under /usr (not /usr/local, which is
// the administrator's own). Such an install is updated by the package manager.
bool is_package_managed(const std::filesystem::path& executable);

// The line written once when the executable is package-managed.
std::string package_managed_notice();

struct Release;

// Whether the trusted comment of a release's signature names the release the manifest offers,
// so that a manifest cannot put a higher version on an older signed package. The comment (which
// the signature covers) holds fields separated by tabs or spaces and must hold either
//   version:<the manifest's version, exactly>, or
//   file:<the file name that ends the package's url>, that name holding the manifest's version
//   as its whole version: not preceded by a digit, ".", "+" or a digit and "-", and followed by
//   the end, "_", the extension (".tar.gz"), or "-" and only whole words of `target` before one
//   of those (the name "velq-ziduviz-1.16.0-linux-x86_64.tar.gz" names 1.16.0, while
//   "velq-ziduviz-1.16.0-rc.1-linux-x86_64.tar.gz" names 1.16.0-rc.1 only).
bool trusted_comment_names(std::string_view comment, const Release& release,
                           std::string_view target);

enum class CheckOutcome {
  kNoUpdate,   // the manifest's version is not above the running one, or the release's
               // executable is the one in place (installed already)
  kInstalled,  // the executable was replaced, the host torn down and asked to restart
};

// One check, on the calling thread. The error says what failed; the task drops it.
Result<CheckOutcome> check_once(UpdateHost& host, const UpdateConfig& config);

// `rounds` checks, each followed by a sleep of kCheckInterval on the config's clock. For a
// package-managed executable no check is made: the notice is given once and the task ends.
void run_checks(UpdateHost& host, const UpdateConfig& config, std::uint64_t rounds);

// Any thread (the setup routine). Starts the task on a thread of its own and returns at once;
// the task is never joined and ends with the process. `host` must live as long as the process.
void start_update_task(UpdateHost& host, UpdateConfig config);

}  // namespace velq::update
