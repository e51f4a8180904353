#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "base/hex.h"
#include "base/os_error.h"

namespace velq {
namespace {

constexpr std::size_t kTempHexDigits = 12;
// Only our temporary names carry it, so that no file of anyone else's is taken for a leftover.
constexpr std::string_view kTempMarker = ".velq-";
constexpr std::string_view kTempEnd = ".tmp";

// Whether `name` is one of our temporary names: "<stem>.velq-<12 hex digits>.tmp".
bool is_temp_name(std::string_view name) {
  if (!name.ends_with(kTempEnd)) return false;
  name.remove_suffix(kTempEnd.size());
  if (name.size() < 1 + kTempMarker.size() + kTempHexDigits) return false;
  const std::string_view hex = name.substr(name.size() - kTempHexDigits);
  name.remove_suffix(kTempHexDigits);
  return name.ends_with(kTempMarker) && std::all_of(hex.begin(), hex.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Whether `folder_fd` is a folder this process has not swept yet. Leftovers come only from
// writers of processes that died (ours remove their files on every failure), so one sweep a run
// finds them all, and a folder of many entries is not read through at every write. A folder is
// known by its birth time too, so one made anew on a reused inode is swept; where the file system
// gives no birth time, every write sweeps.
bool first_sweep(int folder_fd) {
  struct statx folder {};
  if (::statx(folder_fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &folder) != 0 ||
      !(folder.stx_mask & STATX_BTIME)) {
    return true;
  }
  using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::int64_t, std::uint32_t>;
  static std::mutex mutex;
  static std::set<Key> swept;
  std::lock_guard<std::mutex> hold(mutex);
  return swept
      .emplace(folder.stx_dev_major, folder.stx_dev_minor, folder.stx_ino, folder.stx_btime.tv_sec,
               folder.stx_btime.tv_nsec)
      .second;
}

// Removes what a writer killed mid-way left in `folder_fd`: our temporary names on regular files
// of ours that no writer holds (a live one keeps its file locked from before it has a name).
void remove_leftovers(int folder_fd) {
  if (!first_sweep(folder_fd)) return;
  const int scan_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) return;
  DIR* dir = ::fdopendir(scan_fd);
  if (!dir) {
    ::close(scan_fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temp_name(entry->d_name)) continue;
    struct stat named{};
    if (::fstatat(folder_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) {
      continue;
    }
    const int fd = ::openat(folder_fd, entry->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held{};
    // Unlinked only while it is still the file we locked, so a new writer's name is never hit.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::fstatat(folder_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      ::unlinkat(folder_fd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

std::string temp_name_for(const std::filesystem::path& name) {
  std::string stem = name.stem().native();
  if (stem.empty()) stem = name.filename().native();
  return stem.append(kTempMarker).append(random_hex(kTempHexDigits / 2)).append(kTempEnd);
}

// Whether `name` in `folder_fd` is the file open at `fd`.
bool names_file(int folder_fd, const std::string& name, int fd) {
  struct stat named{}, open{};
  return ::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &open) == 0 && named.st_ino == open.st_ino && named.st_dev == open.st_dev;
}

// A file being written in `folder_fd`, locked for as long as it is open. Where the file system
// allows it, it has no name until it is complete (O_TMPFILE), so a writer killed meanwhile
// leaves nothing; else it has a temporary name from the start.
class TempFile {
 public:
  static Result<TempFile> create(int folder_fd, const std::filesystem::path& target,
                                 unsigned mode) {
    const int anonymous = ::openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (anonymous >= 0) {
      ::flock(anonymous, LOCK_EX);
      return TempFile(folder_fd, anonymous, {}, temp_name_for(target));
    }
    for (int attempt = 0;; ++attempt) {
      std::string temp = temp_name_for(target);
      const int fd = ::openat(folder_fd, temp.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0) {
        if (errno != EEXIST || attempt == 16) return unexpected(last_os_error());
        continue;
      }
      // A leftover sweep that came between the open and the lock took the name away: another.
      ::flock(fd, LOCK_EX);
      if (names_file(folder_fd, temp, fd)) return TempFile(folder_fd, fd, temp, {});
      ::close(fd);
    }
  }
  TempFile(TempFile&& other) noexcept
      : folder_fd_(other.folder_fd_),
        fd_(std::exchange(other.fd_, -1)),
        linked_(std::move(other.linked_)),
        spare_(std::move(other.spare_)) {
    other.linked_.clear();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!linked_.empty()) ::unlinkat(folder_fd_, linked_.c_str(), 0);
  }

  int fd() const { return fd_; }

  // Gives the complete file the name `name`, replacing what was there; the file is closed.
  Result<void> replace(const std::string& name) {
    if (linked_.empty()) {
      // Linked under the lock, so a sweep never takes it for a leftover.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      if (::linkat(fd_, "", folder_fd_, spare_.c_str(), AT_EMPTY_PATH) != 0 &&
          ::linkat(AT_FDCWD, self.c_str(), folder_fd_, spare_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return unexpected(last_os_error());
      }
      linked_ = spare_;
    }
    if (::renameat(folder_fd_, linked_.c_str(), folder_fd_, name.c_str()) != 0) {
      return unexpected(last_os_error());
    }
    linked_.clear();
    const int fd = std::exchange(fd_, -1);
    ::close(fd);
    return {};
  }

 private:
  TempFile(int folder_fd, int fd, std::string linked, std::string spare)
      : folder_fd_(folder_fd), fd_(fd), linked_(std::move(linked)), spare_(std::move(spare)) {}

  int folder_fd_;
  int fd_;
  std::string linked_;  // its name in the folder; empty while it has none
  std::string spare_;   // the name an anonymous file is linked at
};

}  // namespace

namespace {

// Reads `fd` to its end and closes it; more than `limit` bytes is an error.
Result<std::string> read_to_end(int fd, std::size_t limit) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return unexpected(os_error_text(code));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return unexpected("file too large");
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(last_os_error());
  return read_to_end(fd, std::string().max_size());
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // Opened without blocking so that a FIFO cannot hold the caller until a writer comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return unexpected(last_os_error());
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return unexpected("not a regular file");
  }
  return read_to_end(fd, limit);
}

Result<void> create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return unexpected(os_error_text(ec.value()));
  return {};
}

Result<void> create_private_folder(const std::filesystem::path& folder) {
  if (auto made = create_folders(folder.parent_path()); !made) return made;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(last_os_error());
  // Set through the folder's own descriptor: a link put there is never followed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return unexpected(last_os_error());
  const bool set = ::fchmod(fd, 0700) == 0;
  const int code = errno;
  ::close(fd);
  if (!set) return unexpected(os_error_text(code));
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_file_replacing(const std::filesystem::path& target, std::string_view bytes,
                                  const ReplaceOptions& options) {
  if (auto made = create_folders(target.parent_path()); !made) return made;
  const std::filesystem::path parent = target.parent_path();
  VELQ_ASSIGN_OR_RETURN(auto folder, OpenFolder::open(parent.empty() ? "." : parent));
  return folder.write_file_replacing(target.filename().native(), bytes, options);
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OpenFolder> OpenFolder::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(last_os_error());
  return OpenFolder(fd);
}

Result<OpenFolder> OpenFolder::child(const std::string& name, bool create) const {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(fd_, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
      return unexpected(last_os_error());
    }
    fd = ::openat(fd_, name.c_str(), kFlags);
  }
  if (fd < 0) return unexpected(last_os_error());
  return OpenFolder(fd);
}

bool OpenFolder::has_entry(const std::string& name) const {
  struct stat info{};
  return ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

Result<void> OpenFolder::write_file_replacing(const std::string& name, std::string_view bytes,
                                              const ReplaceOptions& options) const {
  remove_leftovers(fd_);
  VELQ_ASSIGN_OR_RETURN(
      auto temp, TempFile::create(fd_, std::filesystem::path(name), options.mode.value_or(0666)));
  const int fd = temp.fd();
  if (options.mode && ::fchmod(fd, *options.mode) != 0) return unexpected(last_os_error());
  if (options.group && ::fchown(fd, static_cast<uid_t>(-1), *options.group) != 0) {
    return unexpected(last_os_error());
  }
  VELQ_RETURN_IF_ERROR(write_all(fd, bytes));
  if (::fsync(fd) != 0) return unexpected(last_os_error());
  return temp.replace(name);
}

bool is_private_folder(const std::filesystem::path& folder) {
  struct stat info;
  return !folder.empty() && folder.is_absolute() && ::lstat(folder.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

bool is_ours_alone(const std::filesystem::path& path) {
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && info.st_uid == ::getuid() &&
         (info.st_mode & 022) == 0;
}

}  // namespace velq
