// The Node.js that runs the browser driver: one on PATH, else a private copy that a background
// set-up downloads, checks against its published digest and unpacks once.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/http_client.h"

namespace velq::desktop {

// The pinned release: the private folder's name, the download path and the archive member.
inline constexpr std::string_view NODE_VERSION = "v24.22.2";

// $XDG_DATA_HOME, else ~/.local/share, else the temporary folder. Reads the environment on every
// call.
std::filesystem::path local_data_folder();

// local_data_folder()/Velquor/node-v24.22.2/node.
std::filesystem::path private_node_path();

// "Node.js could not be unpacked." unless `unpacked`.
Result<void> node_unpack_error(bool unpacked);

struct NodeSetupConfig {
  std::string site;    // the download site's origin, e.g. "https://nodejs.org"
  std::string sha256;  // the archive's digest, lowercase hex; empty: nothing is downloaded
  std::filesystem::path tar = "/usr/bin/tar";
  // PATH as the environment has it, none when unset (default: the process environment).
  std::function<std::optional<std::string>()> path_variable;
  // Where the private copy lives (default: private_node_path).
  std::function<std::filesystem::path()> private_node;
  // Runs the set-up body on a thread nobody waits for (default: a detached std::thread).
  std::function<void(std::function<void()>)> start_thread;
};

// Thread: any; searches may overlap, and at most one set-up runs at a time. The object outlives
// every set-up thread it starts.
class NodeSetup {
 public:
  NodeSetup(platform::HttpClient& http, NodeSetupConfig config);

  // Never waits: the first executable regular file "node" in a PATH folder, then the private
  // copy; none otherwise, after starting the set-up when it can run and none runs yet.
  std::optional<std::filesystem::path> find_node();
  // Whether a search that finds nothing sets up the private copy (a digest is known).
  bool can_set_up() const { return !config_.sha256.empty(); }
  bool setup_running() const { return running_.load(); }

  // The set-up thread's body: one attempt, its failure as one line on standard error, then the
  // running flag cleared.
  void setup_node();
  // One attempt: download, digest check, unpack beside the private folder, move into place.
  Result<void> try_setup();

 private:
  platform::HttpClient& http_;
  NodeSetupConfig config_;
  std::atomic<bool> running_{false};
};

// The linux-x64 archive's address at the download site.
std::string node_download_url(std::string_view site);

// Lowercase hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace velq::desktop
