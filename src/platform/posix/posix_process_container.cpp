// Process containers on Linux: a cgroup v2 of each child's own below the application's cgroup,
// ended by cgroup.kill and tied to the application's life by a keeper shell; else the child as
// a child subreaper, its tree walked through /proc/PID/task/TID/children.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "platform/process.h"
#include "platform/process_container.h"

namespace velq::platform {
namespace {

constexpr auto kEndWait = std::chrono::seconds(2);
constexpr std::string_view kContainerPrefix = "velq.";

// Reads the keeper's standard input until end of file (the application has ended), then ends
// every process of container $1 and removes it. It ignores the signals that a terminal or a
// session's end sends, so it outlives the application to do so.
constexpr const char* kKeeperScript =
    "trap '' HUP INT QUIT TERM PIPE\n"
    "while read -r _; do :; done\n"
    "echo 1 > \"$1/cgroup.kill\"\n"
    "i=0\n"
    "while [ $i -lt 100 ] && ! grep -qx 'populated 0' \"$1/cgroup.events\"; do\n"
    "  sleep 0.05; i=$((i + 1))\n"
    "done\n"
    "find \"$1\" -depth -type d -exec rmdir {} +\n";

// /proc files are read with plain reads: a stream throws when the process goes mid-read (ESRCH).
std::string read_text(const std::string& path) { return velq::read_file(path).value_or(""); }

std::optional<char> proc_state(int pid) {
  const std::string line = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  return line[close + 2];
}

bool running(int pid) {
  const auto state = proc_state(pid);
  return state && *state != 'Z' && *state != 'X';
}

bool write_file(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return done;
}

// --- cgroup form -------------------------------------------------------------------------

// The application's own cgroup v2 folder: the cgroup2 mount (also the "unified" one of a hybrid
// set-up) joined with the path of /proc/self/cgroup's "0::" line.
std::optional<std::string> own_cgroup_folder() {
  std::string path;
  std::istringstream cgroups(read_text("/proc/self/cgroup"));
  for (std::string line; std::getline(cgroups, line);) {
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  }
  if (path.empty() || path.find(" (deleted)") != std::string::npos) return std::nullopt;
  std::istringstream mounts(read_text("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    // id parent major:minor root mount-point options... - fstype source super-options
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    const auto dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    if (point.find('\\') != std::string::npos) continue;  // an escaped name: not ours to guess
    if (root != "/") {
      if (path.rfind(root, 0) != 0) continue;
      path = path.substr(root.size());
    }
    return point + (path == "/" ? "" : path);
  }
  return std::nullopt;
}

// Waits until nothing runs in cgroup `folder` (or `until` passes).
bool wait_unpopulated(const std::string& folder, std::chrono::steady_clock::time_point until) {
  const std::string events = folder + "/cgroup.events";
  const int fd = ::open(events.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // gone already
  bool empty = false;
  for (;;) {
    char buffer[512];
    const ssize_t n = ::lseek(fd, 0, SEEK_SET) == 0 ? ::read(fd, buffer, sizeof buffer - 1) : -1;
    if (n < 0) break;
    buffer[n] = '\0';
    if (std::string_view(buffer).find("populated 0") != std::string_view::npos) {
      empty = true;
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The kernel marks the file with POLLPRI when it changes; the short bound covers a missed one.
    pollfd p{fd, POLLPRI, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
  ::close(fd);
  return empty;
}

// The cgroups directly inside cgroup `folder`, which a child may make in its own.
std::vector<std::string> inner_cgroups(const std::string& folder) {
  std::vector<std::string> inner;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (entry->d_type == DT_DIR && name != "." && name != "..") {
        inner.push_back(folder + "/" + name);
      }
    }
    ::closedir(dir);
  }
  return inner;
}

// Removes cgroup `folder` and the cgroups inside it, deepest first (only empty ones go). True
// when it is gone.
bool remove_cgroups(const std::string& folder) {
  for (const auto& inner : inner_cgroups(folder)) remove_cgroups(inner);
  return ::rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

// True while a process other than `root` runs in cgroup `folder` or a cgroup inside it.
bool others_in_cgroups(const std::string& folder, int root) {
  std::istringstream pids(read_text(folder + "/cgroup.procs"));
  for (int pid; pids >> pid;) {
    if (pid != root && running(pid)) return true;
  }
  for (const auto& inner : inner_cgroups(folder)) {
    if (others_in_cgroups(inner, root)) return true;
  }
  return false;
}

void end_cgroup(const std::string& folder) {
  write_file(folder + "/cgroup.kill", "1");
  wait_unpopulated(folder, std::chrono::steady_clock::now() + kEndWait);
}

// The application's container: "velq.PID.START" (START: its start time, so a reused pid is
// not taken for a live owner) in the application's own cgroup, with the keeper that ends it.
class CgroupHome {
 public:
  static std::unique_ptr<CgroupHome> make() {
    auto parent = own_cgroup_folder();
    if (!parent) return nullptr;
    end_abandoned(*parent);
    const auto start = process_start_time(static_cast<std::uint32_t>(::getpid()));
    if (!start) return nullptr;
    std::unique_ptr<CgroupHome> home(new CgroupHome);
    home->folder_ = *parent + "/" + std::string(kContainerPrefix) +
                    std::to_string(::getpid()) + "." + std::to_string(*start);
    if (::mkdir(home->folder_.c_str(), 0755) != 0 && errno != EEXIST) return nullptr;
    // A child moves itself from our cgroup into its own: both cgroup.procs files must be ours
    // to write; cgroup.kill needs Linux 5.14.
    const bool usable = ::access((*parent + "/cgroup.procs").c_str(), W_OK) == 0 &&
                        ::access((home->folder_ + "/cgroup.procs").c_str(), W_OK) == 0 &&
                        ::access((home->folder_ + "/cgroup.kill").c_str(), W_OK) == 0;
    if (!usable || !home->start_keeper()) {
      ::rmdir(home->folder_.c_str());
      return nullptr;
    }
    try {
      std::thread([watched = home.get()] { watched->watch_keeper(); }).detach();
    } catch (...) {
      // No thread: a keeper that a command ends is not replaced.
    }
    return home;
  }

  const std::string& folder() const { return folder_; }

  // A new empty cgroup for one child; none when it cannot be made.
  std::optional<std::string> new_cgroup() {
    sweep_released();
    const std::string folder = folder_ + "/" + std::to_string(++serial_);
    if (::mkdir(folder.c_str(), 0755) != 0) return std::nullopt;
    return folder;
  }

  // A child's cgroup whose container was dropped: removed now when empty, else at a later sweep.
  void release(const std::string& folder) {
    if (remove_cgroups(folder)) return;
    std::lock_guard<std::mutex> hold(mutex_);
    released_.insert(folder);
  }

 private:
  CgroupHome() = default;

  // Containers of earlier runs whose owner is gone and whose keeper did not end them.
  static void end_abandoned(const std::string& parent) {
    DIR* dir = ::opendir(parent.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (entry->d_type != DT_DIR || name.rfind(kContainerPrefix, 0) != 0) continue;
      unsigned owner = 0;
      unsigned long long start = 0;
      char end = 0;
      if (std::sscanf(name.c_str() + kContainerPrefix.size(), "%u.%llu%c", &owner, &start, &end) !=
          2) {
        continue;
      }
      if (process_start_time(owner) != std::optional<std::uint64_t>(start)) {
        stale.push_back(parent + "/" + name);
      }
    }
    ::closedir(dir);
    for (const auto& folder : stale) {
      end_cgroup(folder);
      remove_cgroups(folder);
    }
  }

  bool start_keeper() {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", kKeeperScript, "velq-keeper", folder_};
    spec.stdin_mode = StreamMode::kPipe;
    spec.stdout_mode = spec.stderr_mode = StreamMode::kNull;
    spec.new_session = true;  // a terminal's signals to our group do not reach it
    auto keeper = spawn(spec);
    if (!keeper) return false;
    keeper_input_ = (*keeper)->take_stdin();  // closes when this process ends or a new keeper comes
    keeper_ = std::move(*keeper);
    return true;
  }

  // A command of the same user can end or stop the keeper: while we run, a stopped keeper is
  // continued and an ended one replaced.
  void watch_keeper() noexcept {
    for (;;) {
      try {
        siginfo_t info{};
        const int r = ::waitid(P_PID, static_cast<id_t>(keeper_->pid()), &info,
                               WEXITED | WSTOPPED | WNOWAIT);
        if (r == 0 && info.si_code == CLD_STOPPED) {
          ::kill(keeper_->pid(), SIGCONT);
          continue;
        }
        if (r != 0 && errno == EINTR) continue;
        (void)keeper_->wait();
        while (!start_keeper()) std::this_thread::sleep_for(std::chrono::seconds(1));
      } catch (...) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
  }

  void sweep_released() {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = released_.begin(); it != released_.end();) {
      it = remove_cgroups(*it) ? released_.erase(it) : std::next(it);
    }
  }

  std::string folder_;
  std::atomic<unsigned long long> serial_{0};
  std::unique_ptr<ChildProcess> keeper_;
  PipeEnd keeper_input_;
  std::mutex mutex_;
  std::set<std::string> released_;
};

class CgroupContainer final : public ProcessContainer {
 public:
  CgroupContainer(CgroupHome& home, std::string folder)
      : home_(home), folder_(std::move(folder)), procs_(folder_ + "/cgroup.procs") {}
  ~CgroupContainer() override { home_.release(folder_); }

  ContainerForm form() const override { return ContainerForm::kCgroup; }

  int enter_from_child() const noexcept override {
    // "0" moves the writing process.
    const int fd = ::open(procs_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::write(fd, "0", 1) == 1 ? 0 : errno;
    ::close(fd);
    return error;
  }

  void end_all(int, bool) override { end_cgroup(folder_); }

  bool others_alive(int root, bool) override { return others_in_cgroups(folder_, root); }

 private:
  CgroupHome& home_;
  const std::string folder_;
  const std::string procs_;
};

// --- subreaper form ----------------------------------------------------------------------

// Whether /proc lists each task's children (CONFIG_PROC_CHILDREN).
bool children_listed() {
  static const bool listed = [] {
    struct stat info;
    const std::string self = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
    return ::stat(self.c_str(), &info) == 0;
  }();
  return listed;
}

// The children of `pid`: those of each of its threads, else those whose parent field names it.
std::vector<int> children_of(int pid) {
  std::vector<int> out;
  const bool by_lists = children_listed();
  const std::string folder = by_lists ? "/proc/" + std::to_string(pid) + "/task" : "/proc";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (by_lists) {
      std::istringstream file(read_text(folder + "/" + entry->d_name + "/children"));
      for (int child; file >> child;) out.push_back(child);
      continue;
    }
    const std::string line = read_text(folder + "/" + entry->d_name + "/stat");
    const auto close = line.rfind(')');
    int parent = 0;
    if (close != std::string::npos && close + 2 < line.size() &&
        std::sscanf(line.c_str() + close + 2, "%*c %d", &parent) == 1 && parent == pid) {
      out.push_back(std::atoi(entry->d_name));
    }
  }
  ::closedir(dir);
  return out;
}

// The running processes below `root` by parent links.
std::vector<int> running_below(int root) {
  std::vector<int> found;
  std::vector<int> queue{root};
  std::set<int> seen{root};
  while (!queue.empty()) {
    const int pid = queue.back();
    queue.pop_back();
    for (int child : children_of(pid)) {
      if (!seen.insert(child).second) continue;
      queue.push_back(child);
      if (running(child)) found.push_back(child);
    }
  }
  return found;
}

class SubreaperContainer final : public ProcessContainer {
 public:
  ContainerForm form() const override { return ContainerForm::kSubreaper; }

  int enter_from_child() const noexcept override {
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 ? 0 : errno;
  }

  void end_all(int root, bool root_unreaped) override {
    if (!root_unreaped) return;
    // While the root lives every descendant stays below it, also one that keeps forking and
    // ending its parent: its next self is handed to the root and found in the next round. A
    // kill that lands while a process forks cancels the fork.
    const auto until = std::chrono::steady_clock::now() + kEndWait;
    int quiet_rounds = 0;
    while (quiet_rounds < 3 && std::chrono::steady_clock::now() < until) {
      const auto victims = running_below(root);
      for (int pid : victims) ::kill(pid, SIGKILL);
      quiet_rounds = victims.empty() ? quiet_rounds + 1 : 0;
      if (victims.empty()) std::this_thread::yield();
    }
    ::kill(root, SIGKILL);
  }

  bool others_alive(int root, bool root_unreaped) override {
    return root_unreaped && !running_below(root).empty();
  }
};

std::mutex& g_form_mutex = *new std::mutex;
std::atomic<bool> g_subreaper_only{false};

// Never destroyed: containers of detached waiters may still use it while the process exits.
CgroupHome* cgroup_home() {
  static CgroupHome* home = CgroupHome::make().release();
  return home;
}

}  // namespace

std::unique_ptr<ProcessContainer> make_process_container() {
  if (!g_subreaper_only) {
    std::lock_guard<std::mutex> hold(g_form_mutex);
    if (CgroupHome* home = cgroup_home()) {
      if (auto folder = home->new_cgroup()) {
        return std::make_unique<CgroupContainer>(*home, std::move(*folder));
      }
    }
  }
  return std::make_unique<SubreaperContainer>();
}

ContainerForm process_container_form() {
  return container_home() ? ContainerForm::kCgroup : ContainerForm::kSubreaper;
}

std::optional<std::string> container_home() {
  if (g_subreaper_only) return std::nullopt;
  std::lock_guard<std::mutex> hold(g_form_mutex);
  CgroupHome* home = cgroup_home();
  return home ? std::optional<std::string>(home->folder()) : std::nullopt;
}

void prepare_process_containers() { (void)container_home(); }

void use_subreaper_containers(bool on) { g_subreaper_only = on; }

}  // namespace velq::platform
