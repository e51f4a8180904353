#include "tools/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/number_text.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "tools/base64_strict.h"
#include "tools/workspace.h"

namespace velq::tools {
namespace {

std::string path_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Full Unicode lower-casing (root locale), as UTF-8; the name itself when ICU refuses it.
std::string lower_key(const std::string& name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out = name;
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, name.data(), static_cast<std::int32_t>(name.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return name;
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), length, nullptr, name.data(), static_cast<std::int32_t>(name.size()),
                &status);
  if (U_FAILURE(status)) return name;
  std::u16string lower(wide.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  std::int32_t lower_length =
      u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), length, "",
                   &status);
  if (U_FAILURE(status)) return name;
  std::string out(static_cast<std::size_t>(lower_length) * 3 + 1, '\0');
  std::int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, lower.data(),
              lower_length, &status);
  if (U_FAILURE(status)) return name;
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

bool sorts_before(bool a_dir, const std::string& a_key, bool b_dir, const std::string& b_key) {
  if (a_dir != b_dir) return a_dir;
  return a_key < b_key;  // std::string compares as unsigned bytes
}

// "That file is 2.5 MB, too long to show here."
std::string too_long_text(std::uint64_t length) {
  return "That file is " + fixed_decimal_text(static_cast<double>(length) / 1e6, 1) +
         " MB, too long to show here.";
}

struct ReadOutcome {
  std::string bytes;
  bool too_long = false;
};

// Reads at most kReadLimit + 1 bytes. A FIFO, a device or a socket is opened and read without
// blocking, so it gives what is there at once (a FIFO without writer reads as empty).
Result<ReadOutcome> read_bounded(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return unexpected(last_os_error());
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  ReadOutcome outcome;
  char chunk[65536];
  for (;;) {
    std::size_t room = kReadLimit + 1 - outcome.bytes.size();
    if (room == 0) break;
    ssize_t n = ::read(fd, chunk, std::min(room, sizeof chunk));
    if (n > 0) {
      outcome.bytes.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
    if (errno == EINTR) continue;
    std::string error = last_os_error();
    ::close(fd);
    return unexpected(error);
  }
  ::close(fd);
  outcome.too_long = outcome.bytes.size() > kReadLimit;
  return outcome;
}

// Whether replacing `target` by a new file keeps what its owner relies on: one link, our own
// file, a group we may give the new file, no access list, and a folder we can write.
bool replace_keeps_identity(const std::filesystem::path& target, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) return false;
  if (::getxattr(target.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return false;
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
  if (st.st_gid == ::getegid()) return true;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  return count >= 0 && std::find(groups.begin(), groups.begin() + count, st.st_gid) !=
                           groups.begin() + count;
}

// Writes to a device or FIFO as it is; one with no reader answers ENXIO rather than hanging.
Result<void> write_to_device(const std::filesystem::path& target, std::string_view bytes) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return unexpected(last_os_error());
  auto written = write_all(fd, bytes);
  if (::close(fd) != 0 && written) return unexpected(last_os_error());
  return written;
}

// The old content kept to put back after a failed rewrite, up to this size.
constexpr off_t kKeptForRestore = off_t{64} << 20;

Result<void> pwrite_all(int fd, std::string_view bytes) {
  off_t at = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return {};
}

// Replaces the content of an existing regular file in place, for a file whose identity a new
// file would not keep (more links, another owner, an access list). The room for the new content
// is taken before a byte changes (a full disk fails here), the content is on disk before success
// is answered, and a write that fails part-way puts the old content back.
Result<void> rewrite_in_place(const std::filesystem::path& target, std::string_view bytes) {
  bool readable = true;
  int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  }
  if (fd < 0) return unexpected(last_os_error());
  auto fail = [fd](std::string error) -> Result<void> {
    ::close(fd);
    return unexpected(std::move(error));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  if (!bytes.empty() &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return fail(last_os_error());
  }
  std::string old;
  if (readable && st.st_size <= kKeptForRestore) {
    old.resize(static_cast<std::size_t>(st.st_size));
    const ssize_t got = ::pread(fd, old.data(), old.size(), 0);
    if (got < 0) return fail(last_os_error());
    old.resize(static_cast<std::size_t>(got));
  }
  auto written = pwrite_all(fd, bytes);
  if (written && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    written = unexpected(last_os_error());
  }
  if (written && ::fsync(fd) != 0) written = unexpected(last_os_error());
  if (!written) {
    if (readable && st.st_size <= kKeptForRestore && pwrite_all(fd, old) &&
        ::ftruncate(fd, static_cast<off_t>(old.size())) == 0) {
      (void)::fsync(fd);
    } else {
      return fail(written.error() + "; the file was left partly written");
    }
    return fail(written.error());
  }
  if (::close(fd) != 0) return unexpected(last_os_error());
  return {};
}

Result<void> write_bytes(std::filesystem::path target, std::string_view bytes) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Writing through a link writes the file it points to.
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  if (::stat(target.c_str(), &st) != 0) return write_file_replacing(target, bytes);
  if (S_ISDIR(st.st_mode)) return unexpected(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return write_to_device(target, bytes);
  // A read-only file stays as it is, as an in-place write would find it.
  if (::access(target.c_str(), W_OK) != 0) return unexpected(last_os_error());
  if (!replace_keeps_identity(target, st)) return rewrite_in_place(target, bytes);
  return write_file_replacing(target, bytes, {st.st_mode & 07777, st.st_gid});
}

// One folder entry as the walk finds it.
struct Found {
  std::string name;
  std::string key;  // the lower-cased name where it differs from the name
  bool listed = false;
  bool is_directory = false;
  std::int64_t modified = 0;
  std::uint64_t size = 0;

  const std::string& sort_key() const { return key.empty() ? name : key; }
};

void stat_found(int dir_fd, std::span<Found> part) {
  for (Found& f : part) {
    struct stat st {};
    // An entry that went away since it was read, or that we may not look at, is left out.
    if (::fstatat(dir_fd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    f.listed = true;
    f.is_directory = S_ISDIR(st.st_mode);
    const std::int64_t ms =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    f.modified = std::max<std::int64_t>(ms, 0);
    f.size = f.is_directory ? 0 : static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    if (!is_valid_utf8(f.name)) f.name = utf8_lossy(f.name);
    std::string key = lower_key(f.name);
    if (key != f.name) f.key = std::move(key);
  }
}

// Entries a thread takes, at the least, before a large folder's work spreads over more threads.
constexpr std::size_t kEntriesPerWorker = 8192;
constexpr unsigned kMostWorkers = 4;

// Runs `work(part, begin, end)` over [0, count) cut into a few parts on threads of their own (this
// thread takes the first). A part's failure (out of memory) is thrown on here once every thread
// has ended. Returns the number of parts.
template <typename Work>
std::size_t on_threads(std::size_t count, Work work) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts =
      std::clamp<std::size_t>(count / kEntriesPerWorker, 1, std::min(cores, kMostWorkers));
  const std::size_t chunk = (count + parts - 1) / parts;
  std::vector<std::exception_ptr> failures(parts);
  auto run = [&](std::size_t n) {
    try {
      work(n, std::min(count, n * chunk), std::min(count, (n + 1) * chunk));
    } catch (...) {
      failures[n] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(parts);
  for (std::size_t n = 1; n < parts; ++n) {
    try {
      threads.emplace_back(run, n);
    } catch (const std::system_error&) {
      run(n);  // no thread to be had: this one does it
    }
  }
  run(0);
  for (auto& t : threads) t.join();
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return parts;
}

// Looks at the entries on a few threads: a large folder's stat calls are most of a listing's time.
void stat_all(int dir_fd, std::vector<Found>& found) {
  std::span<Found> all(found);
  (void)on_threads(found.size(), [&](std::size_t, std::size_t begin, std::size_t end) {
    stat_found(dir_fd, all.subspan(begin, end - begin));
  });
}

// One level of `folder`: dot entries and entries that cannot be looked at left out, links not
// followed, in the folder's own order. The error is the OS error text of opening the folder.
Result<std::vector<Found>> walk_folder(const std::filesystem::path& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return unexpected(last_os_error());
  std::vector<Found> found;
  while (dirent* raw = ::readdir(dir.get())) {
    if (raw->d_name[0] == '.') continue;
    found.push_back(Found{raw->d_name});
  }
  stat_all(::dirfd(dir.get()), found);
  std::erase_if(found, [](const Found& f) { return !f.listed; });
  return found;
}

void append_number(std::string& out, std::uint64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// The listed path text with its trailing '/' removed, and one '/' after it.
std::string entry_prefix(std::string_view listed_path) {
  std::string prefix(listed_path);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix += '/';
}

}  // namespace

Result<void> list_dir_entries(const std::filesystem::path& folder, std::string_view listed_path,
                              const std::function<void(ListEntry)>& visit) {
  VELQ_ASSIGN_OR_RETURN(auto found, walk_folder(folder));
  const std::string prefix = entry_prefix(listed_path);
  for (Found& f : found) {
    std::string path = prefix + f.name;
    visit(ListEntry{f.is_directory, f.modified, std::move(f.name), std::move(path), f.size});
  }
  return {};
}

bool compare_listing_entries(const ListEntry& a, const ListEntry& b) {
  return sorts_before(a.is_directory, lower_key(a.name), b.is_directory, lower_key(b.name));
}

std::string list_tool_text(ToolContext& ctx, const Json& args) {
  const std::string text = path_arg(args, "path");
  auto walked = walk_folder(resolve_workspace_path(ctx, text));
  if (!walked) {
    return to_json_text(Json{{"entries", Json::array()}, {"error", walked.error()}, {"path", text}});
  }
  std::vector<Found>& found = *walked;
  std::vector<std::uint32_t> order(found.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return sorts_before(found[a].is_directory, found[a].sort_key(), found[b].is_directory,
                        found[b].sort_key());
  });

  // The text the answer object's writer gives: keys in byte order, no white space. Each part
  // of the order is written on a thread of its own, every entry after a ','.
  const std::string prefix = entry_prefix(text);
  std::vector<std::string> parts(kMostWorkers);
  const std::size_t count =
      on_threads(order.size(), [&](std::size_t n, std::size_t begin, std::size_t end) {
        std::string& out = parts[n];
        std::size_t room = 0;
        for (std::size_t k = begin; k < end; ++k) {
          room += 96 + prefix.size() + 2 * found[order[k]].name.size();
        }
        out.reserve(room);
        std::string path;
        for (std::size_t k = begin; k < end; ++k) {
          const Found& f = found[order[k]];
          out += f.is_directory ? ",{\"isDirectory\":true,\"modified\":"
                                : ",{\"isDirectory\":false,\"modified\":";
          append_number(out, static_cast<std::uint64_t>(f.modified));
          out += ",\"name\":";
          append_json_string(out, f.name);
          out += ",\"path\":";
          path.assign(prefix).append(f.name);
          append_json_string(out, path);
          out += ",\"size\":";
          append_number(out, f.size);
          out += '}';
        }
      });
  std::size_t room = 32 + 2 * text.size();
  for (std::size_t n = 0; n < count; ++n) room += parts[n].size();
  std::string out;
  out.reserve(room);
  out += "{\"entries\":[";
  for (std::size_t n = 0; n < count; ++n) {
    // The first entry of all has no ',' before it.
    out.append(parts[n], out.back() == '[' && !parts[n].empty() ? 1 : 0);
    std::string().swap(parts[n]);
  }
  out += "],\"path\":";
  append_json_string(out, text);
  out += '}';
  return out;
}

Json list_tool(ToolContext& ctx, const Json& args) {
  auto doc = parse_json(list_tool_text(ctx, args));
  return doc ? std::move(doc->value) : Json();
}

Json read_tool(ToolContext& ctx, const Json& args) {
  const std::string text = path_arg(args, "path");
  const auto path = resolve_workspace_path(ctx, text);
  struct stat st {};
  const std::uint64_t length =
      ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))
                                     : 0;
  Json answer{{"kind", "text"}, {"mime", "text/plain"}, {"path", text}};
  if (length > kReadLimit) {
    answer["error"] = too_long_text(length);
    answer["size"] = length;
    return answer;
  }
  auto read = read_bounded(path);
  if (!read) {
    answer["error"] = read.error();
    return answer;
  }
  answer["size"] = length;
  if (read->too_long) {
    // Only files whose length the system does not know get here (devices, /proc files).
    answer["error"] = too_long_text(read->bytes.size());
    return answer;
  }
  if (!is_valid_utf8(read->bytes)) {
    answer["error"] = "That file is not text.";
    answer["kind"] = "binary";
    answer["mime"] = "application/octet-stream";
    return answer;
  }
  answer["text"] = std::move(read->bytes);
  return answer;
}

Json write_tool(ToolContext& ctx, const Json& args) {
  const std::string text = path_arg(args, "path");
  // The content is used where it is in the arguments: it may be many megabytes.
  static const std::string kNoContent;
  const auto content_it = args.find("content");
  const std::string& content = content_it != args.end() && content_it->is_string()
                                   ? content_it->get_ref<const std::string&>()
                                   : kNoContent;
  const auto encoding = args.find("encoding");
  const bool base64 =
      encoding != args.end() && encoding->is_string() && encoding->get<std::string>() == "base64";
  std::string decoded_bytes;
  std::string_view bytes = content;
  if (base64) {
    auto decoded = decode_base64_strict(content);
    if (!decoded) return Json{{"error", decoded.error()}, {"path", text}};
    decoded_bytes = std::move(*decoded);
    bytes = decoded_bytes;
  }
  const auto path = resolve_workspace_path(ctx, text);
  if (path.empty()) return Json{{"error", os_error_text(ENOENT)}, {"path", text}};
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = create_folders(parent); !made) {
      return Json{{"error", made.error()}, {"path", text}};
    }
  }
  if (auto written = write_bytes(path, bytes); !written) {
    return Json{{"error", written.error()}, {"path", text}};
  }
  return Json{{"path", text}};
}

Json remove_tool(ToolContext& ctx, const Json& args) {
  const std::string text = path_arg(args, "path");
  const auto path = resolve_workspace_path(ctx, text);
  if (::unlink(path.c_str()) != 0) return Json{{"error", last_os_error()}, {"path", text}};
  return Json{{"path", text}};
}

}  // namespace velq::tools
