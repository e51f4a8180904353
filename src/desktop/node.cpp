#include "desktop/node.h"

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "base/files.h"
#include "base/hex.h"
#include "base/os_error.h"
#include "base/paths.h"
#include "platform/process.h"

namespace velq::desktop {
namespace {

// Links followed; a folder or a file without an execute bit does not count.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string archive_stem() { return "node-" + std::string(NODE_VERSION) + "-linux-x64"; }

// Removes a folder and what it holds when it goes out of scope.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::filesystem::path local_data_folder() {
  if (auto local = local_data_base()) return *local;
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored);
}

std::filesystem::path private_node_path() {
  return local_data_folder() / "Velquor" / ("node-" + std::string(NODE_VERSION)) / "node";
}

Result<void> node_unpack_error(bool unpacked) {
  if (unpacked) return {};
  return unexpected("Node.js could not be unpacked.");
}

std::string node_download_url(std::string_view site) {
  return std::string(site) + "/dist/" + std::string(NODE_VERSION) + "/" + archive_stem() +
         ".tar.gz";
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return lower_hex(digest, sizeof digest);
}

NodeSetup::NodeSetup(platform::HttpClient& http, NodeSetupConfig config)
    : http_(http), config_(std::move(config)) {
  if (!config_.path_variable) {
    config_.path_variable = []() -> std::optional<std::string> {
      if (const char* v = std::getenv("PATH")) return std::string(v);
      return std::nullopt;
    };
  }
  if (!config_.private_node) config_.private_node = private_node_path;
  if (!config_.start_thread) {
    config_.start_thread = [](std::function<void()> body) {
      std::thread(std::move(body)).detach();
    };
  }
}

std::optional<std::filesystem::path> NodeSetup::find_node() {
  if (auto path = config_.path_variable()) {
    const std::string_view text = *path;
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t colon = text.find(':', start);
      if (colon == std::string_view::npos) colon = text.size();
      const std::string_view entry = text.substr(start, colon - start);
      start = colon + 1;
      // An empty entry would mean the working folder: never searched.
      if (entry.empty()) continue;
      std::filesystem::path candidate = std::filesystem::path(entry) / "node";
      if (is_executable_file(candidate)) return candidate;
    }
  }
  const std::filesystem::path own = config_.private_node();
  if (is_executable_file(own)) return own;
  if (can_set_up() && !running_.exchange(true)) {
    // A set-up that ended since the look above moved the copy in before it cleared the flag.
    if (is_executable_file(own)) {
      running_.store(false);
      return own;
    }
    try {
      config_.start_thread([this] { setup_node(); });
    } catch (const std::exception&) {
      running_.store(false);
    }
  }
  return std::nullopt;
}

void NodeSetup::setup_node() {
  Result<void> done = unexpected("The set-up failed.");
  try {
    done = try_setup();
  } catch (const std::exception& e) {
    done = unexpected(e.what());
  }
  if (!done) std::fprintf(stderr, "Node.js was not set up: %s\n", done.error().c_str());
  running_.store(false);
}

Result<void> NodeSetup::try_setup() {
  const std::filesystem::path node = config_.private_node();
  const std::filesystem::path folder = node.parent_path();
  if (folder.empty() || !folder.has_parent_path()) return unexpected("No folder for Node.js.");

  platform::HttpRequest request;
  request.url = node_download_url(config_.site);
  request.max_bytes = std::size_t{256} << 20;
  request.connect_timeout = std::chrono::seconds(900);
  request.timeout = std::chrono::seconds(900);
  request.max_redirects = 10;
  VELQ_ASSIGN_OR_RETURN(auto response, http_.get(request));
  if (response.status >= 400 && response.status <= 599) {
    return unexpected("The download site answered with HTTP status " +
                      std::to_string(response.status) + ".");
  }
  if (sha256_hex(response.body) != config_.sha256) {
    return unexpected("Node.js did not match its checksum.");
  }

  if (auto made = create_folders(folder); !made) return made;
  // Unpacked beside the private folder and moved in whole, so no search meets a partial file.
  std::string pattern = folder.string() + ".XXXXXX";
  if (!::mkdtemp(pattern.data())) return unexpected(last_os_error());
  ScratchFolder scratch{std::filesystem::path(pattern)};
  const std::filesystem::path archive = scratch.path() / "node.tar.gz";
  if (auto written = write_file_replacing(archive, response.body); !written) return written;
  response.body = std::string();

  platform::ProcessSpec tar;
  tar.program = config_.tar.string();
  tar.args = {"-xf", archive.string(), "-C", scratch.path().string(), "--strip-components=2",
              archive_stem() + "/bin/node"};
  tar.stdin_mode = platform::StreamMode::kInherit;
  tar.stdout_mode = platform::StreamMode::kInherit;
  tar.stderr_mode = platform::StreamMode::kInherit;
  VELQ_ASSIGN_OR_RETURN(auto child, platform::spawn(tar));
  auto code = child->wait();
  const std::filesystem::path unpacked = scratch.path() / "node";
  if (auto ok = node_unpack_error(code && *code == 0 && is_executable_file(unpacked)); !ok) {
    return ok;
  }
  if (::rename(unpacked.c_str(), node.c_str()) != 0) return unexpected(last_os_error());
  return {};
}

}  // namespace velq::desktop
