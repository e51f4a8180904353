#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/os_error.h"
#include "base/hex.h"

namespace velq {
namespace {

// A new file in `folder_fd`, named after `name`, that no one else held: its descriptor and name.
Result<std::pair<int, std::string>> create_temp_in(int folder_fd, const std::filesystem::path& name,
                                                   unsigned mode) {
  std::string stem = name.stem().native();
  if (stem.empty()) stem = name.filename().native();
  for (int attempt = 0;; ++attempt) {
    std::string temp = stem + "." + random_hex(6) + ".tmp";
    const int fd =
        ::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{fd, std::move(temp)};
    if (errno != EEXIST || attempt == 16) return unexpected(last_os_error());
  }
}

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
  VELQ_ASSIGN_OR_RETURN(auto created,
                        create_temp_in(fd_, std::filesystem::path(name), options.mode.value_or(0666)));
  const int fd = created.first;
  const std::string temp = std::move(created.second);
  auto fail = [&](bool open) -> Result<void> {
    std::string error = last_os_error();
    if (open) ::close(fd);
    ::unlinkat(fd_, temp.c_str(), 0);
    return unexpected(std::move(error));
  };
  if (options.mode && ::fchmod(fd, *options.mode) != 0) return fail(true);
  if (options.group && ::fchown(fd, static_cast<uid_t>(-1), *options.group) != 0) return fail(true);
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlinkat(fd_, temp.c_str(), 0);
    return written;
  }
  if (::fsync(fd) != 0) return fail(true);
  if (::close(fd) != 0) return fail(false);
  if (::renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) return fail(false);
  return {};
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
