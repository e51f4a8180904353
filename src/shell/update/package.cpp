#include "shell/update/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "base/files.h"
#include "base/os_error.h"

namespace velq::update {
namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

bool path_is_safe(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  while (!path.empty()) {
    const auto slash = path.find('/');
    if (path.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

Result<std::string> read_data(archive* a, la_int64_t declared) {
  if (declared < 0 || static_cast<std::uint64_t>(declared) > kMaxExecutableBytes) {
    return unexpected("The package's executable is too large.");
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(declared));
  char buffer[65536];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n < 0) return unexpected(archive_error_string(a) ? archive_error_string(a) : "bad data");
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > kMaxExecutableBytes) {
      return unexpected("The package's executable is too large.");
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> unpack_executable(std::string_view package) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) return unexpected("The package reader could not be made.");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return unexpected("The package is no gzip'ed tar.");
  }
  std::optional<std::string> executable;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return unexpected("The package is damaged.");
    const char* name = archive_entry_pathname(entry);
    if (!name || !path_is_safe(name)) return unexpected("The package holds an unsafe path.");
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
      return unexpected("The package holds a link.");
    }
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) continue;
    if (type != AE_IFREG) return unexpected("The package holds a special file.");
    if (executable) return unexpected("The package holds more than one file.");
    VELQ_ASSIGN_OR_RETURN(auto data, read_data(a.get(), archive_entry_size(entry)));
    executable = std::move(data);
  }
  if (!executable) return unexpected("The package holds no executable.");
  return std::move(*executable);
}

Result<void> check_replaceable(const std::filesystem::path& executable) {
  std::filesystem::path folder = executable.parent_path();
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return unexpected("The folder " + folder.string() + " cannot be written: " + last_os_error());
  }
  return {};
}

Result<void> replace_executable(const std::filesystem::path& executable, std::string_view bytes) {
  unsigned mode = 0755;
  struct stat info {};
  if (::stat(executable.c_str(), &info) == 0) mode = info.st_mode & 0777;
  return write_file_replacing(executable, bytes, {mode, {}});
}

}  // namespace velq::update
