// Whole-file reads and writes. A write goes to a temporary file beside the target that then
// replaces it, so a reader sees the old file or the new one, never a part.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace velq {

// The whole file as bytes; the error is the OS error text.
Result<std::string> read_file(const std::filesystem::path& path);

// The whole of a regular file of at most `limit` bytes, for files that others may have made: a
// FIFO, device or folder gives "not a regular file" at once, a longer file "file too large".
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// The most that the application's own records (settings, account, focus session) are read up to.
inline constexpr std::size_t kRecordFileLimit = 16u << 20;

// How write_file_replacing makes its new file.
struct ReplaceOptions {
  std::optional<unsigned> mode;   // exact permissions, set before any byte; none: 0666 under the umask
  std::optional<unsigned> group;  // a group id the new file must carry; failing to give it fails
};

// Creates the target's folder with its parents, writes `bytes` to a new file beside the target,
// flushes it to disk, then renames it over `target`. Where the file system allows it the new file
// has no name until it is complete, so a writer killed meanwhile leaves nothing behind; else it
// gets a fresh random name with our marker (settings.json -> settings.velq-<12 hex>.tmp), created
// exclusively without following links, so no existing file or link is ever written through.
// Such names left in the folder by a killed writer (regular files of ours that no writer holds
// open) are removed first, at the process's first write to that folder. On failure the old
// target stays, nothing new is left, and the answer is the OS error text.
Result<void> write_file_replacing(const std::filesystem::path& target, std::string_view bytes,
                                  const ReplaceOptions& options = {});

// An open folder, for writing into it without following links put in its place. Move-only;
// closes its descriptor when dropped. Thread: one thread at a time per object.
class OpenFolder {
 public:
  OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  // The folder at `path` (links in the path followed); the OS error text when it is none.
  static Result<OpenFolder> open(const std::filesystem::path& path);
  // The folder `name` right in this one, never through a link (a link, file or other entry there
  // is an error); made (0777 under the umask) when it is missing and `create` is set.
  Result<OpenFolder> child(const std::string& name, bool create) const;
  // True when this folder has an entry `name` of any kind (a link counts, followed or not).
  bool has_entry(const std::string& name) const;
  // write_file_replacing of the file `name` right in this folder.
  Result<void> write_file_replacing(const std::string& name, std::string_view bytes,
                                    const ReplaceOptions& options = {}) const;

 private:
  explicit OpenFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates `folder` and its missing parents; the OS error text when that fails.
Result<void> create_folders(const std::filesystem::path& folder);

// Creates `folder` (its missing parents as create_folders does) for its owner alone (0700); an
// existing folder is set to 0700, a link there is left alone and fails. The OS error text on failure.
Result<void> create_private_folder(const std::filesystem::path& folder);

// Writes all of `bytes` to `fd`, retrying short writes; the OS error text on failure.
Result<void> write_all(int fd, std::string_view bytes);

// An absolute path of a folder (not a link) that the current user owns and no one else may
// enter, read or write.
bool is_private_folder(const std::filesystem::path& folder);

// Whether what `path` names (links followed) belongs to the current user and no one else may
// write to it; false when it cannot be read.
bool is_ours_alone(const std::filesystem::path& path);

}  // namespace velq
