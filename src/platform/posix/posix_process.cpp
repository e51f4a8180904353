// Child processes on Linux: posix_spawn (a fork for contained children), pidfd waits, and tree
// kill through containers and /proc.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "base/files.h"
#include "base/os_error.h"
#include "base/own_env.h"
#include "base/hex.h"
#include "platform/process.h"
#include "platform/process_container.h"

extern char** environ;

namespace velq::platform {
namespace {

// Pids of children that a ChildProcess (or its release waiter) still has to reap. The orphan
// sweep never touches them. Never destroyed: detached release waiters may still use them while
// the process exits.
std::mutex& g_owned_mutex = *new std::mutex;
std::unordered_set<int>& g_owned = *new std::unordered_set<int>;
// Wakes the orphan reaper: a child was spawned or reaped.
std::mutex& g_reaper_mutex = *new std::mutex;
std::condition_variable& g_reaper_wake = *new std::condition_variable;
std::uint64_t g_reaper_events = 0;  // under g_reaper_mutex

void wake_reaper() {
  {
    std::lock_guard<std::mutex> hold(g_reaper_mutex);
    ++g_reaper_events;
  }
  g_reaper_wake.notify_all();
}

// Sleeps until wake_reaper() is called or `timeout` passes.
void reaper_sleep(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(g_reaper_mutex);
  const std::uint64_t seen = g_reaper_events;
  g_reaper_wake.wait_for(lock, timeout, [&] { return g_reaper_events != seen; });
}

void disown(int pid) {
  std::lock_guard<std::mutex> hold(g_owned_mutex);
  g_owned.erase(pid);
}

void run_orphan_reaper();

void setup_process_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    try {
      std::thread(run_orphan_reaper).detach();
    } catch (...) {
      // No thread: orphans are still reaped at each spawn, end and tree kill.
    }
  });
}

// A fresh mark value: this process, a random number of this run (so a process left by an
// earlier run whose pid came back is not taken for ours) and a serial number.
std::string next_mark() {
  static const std::string run = random_hex(8);
  static std::atomic<std::uint64_t> serial{0};
  return std::to_string(::getpid()) + "." + run + "." + std::to_string(++serial);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

struct ProcInfo {
  int pid = 0;
  int ppid = 0;
  int pgrp = 0;
  int session = 0;
  char state = '?';
  unsigned long long start = 0;  // clock ticks after boot
};

// The fields after the command name, which may itself hold spaces and parentheses.
std::optional<ProcInfo> read_proc_stat(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) return std::nullopt;
  ProcInfo info;
  info.pid = pid;
  if (std::sscanf(line.c_str() + close + 2,
                  "%c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &info.state, &info.ppid, &info.pgrp, &info.session, &info.start) != 5) {
    return std::nullopt;
  }
  return info;
}

std::vector<ProcInfo> all_processes() {
  std::vector<ProcInfo> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto info = read_proc_stat(static_cast<int>(pid))) out.push_back(*info);
  }
  ::closedir(dir);
  return out;
}

// True when process `pid` was started with `entry` ("NAME=value") in its environment.
bool carries_entry(int pid, std::string_view entry) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string item;
  while (std::getline(file, item, '\0')) {
    if (item == entry) return true;
  }
  return false;
}

// The processes below `root`: every member of its process group, every process that carries
// `mark`, the descendants of those and, while `root` itself has not been reaped (so its pid is
// still its own), its descendants by parent links. Zombies and this process are left out.
std::set<int> tree_below(int root, bool root_unreaped, const std::string& mark) {
  auto processes = all_processes();
  const int self = ::getpid();
  const std::string entry = std::string(kProcessMarkName) + "=" + mark;
  // Only a process started after `root` can carry its mark: the others' environments are not
  // read (a read waits on that process's memory, which a hung process can hold).
  unsigned long long root_start = 0;
  for (const auto& p : processes) {
    if (p.pid == root) root_start = p.start;
  }
  std::set<int> found;
  for (const auto& p : processes) {
    if (p.pid == root || p.pid == self || p.state == 'Z') continue;
    if (p.pgrp == root ||
        (!mark.empty() && p.start >= root_start && carries_entry(p.pid, entry))) {
      found.insert(p.pid);
    }
  }
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& p : processes) {
      if (p.pid == root || p.pid == self || found.count(p.pid)) continue;
      if ((root_unreaped && p.ppid == root) || found.count(p.ppid)) {
        found.insert(p.pid);
        grew = true;
      }
    }
  }
  std::set<int> alive;
  for (const auto& p : processes) {
    if (found.count(p.pid) && p.state != 'Z') alive.insert(p.pid);
  }
  return alive;
}

bool proc_exists(int pid) {
  return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

// Reaps zombies that were handed to this process as their subreaper: children of ours that no
// ChildProcess owns and that are outside this process's own group. Every child spawn() starts
// leads a group (or a session) of its own, so its descendants never share ours; children that
// other libraries start stay in our group and are left to their owners.
void reap_adopted_orphans() {
  const int self = ::getpid();
  const int own_group = ::getpgrp();
  for (const auto& p : all_processes()) {
    if (p.ppid != self || p.state != 'Z' || p.pgrp == own_group) continue;
    std::lock_guard<std::mutex> hold(g_owned_mutex);
    if (g_owned.count(p.pid)) continue;
    int status = 0;
    ::waitpid(p.pid, &status, WNOHANG);
  }
}

// Thread body: waits (without reaping) until some child of ours has ended, then reaps the
// adopted ones. A zombie that is another owner's to reap is waited on again only after that
// owner had time, so the loop never spins on it.
void run_orphan_reaper() {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      reaper_sleep(std::chrono::seconds(5));  // no children: until the next spawn
      continue;
    }
    reap_adopted_orphans();
    auto left = read_proc_stat(info.si_pid);
    if (left && left->state == 'Z') reaper_sleep(std::chrono::milliseconds(500));
  }
}

// Waits until every victim is gone: reaped here when it was adopted, or reaped by its own
// parent. A victim whose parent has not died yet is reparented to us a moment later.
void reap_victims(std::set<int> victims) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!victims.empty() && std::chrono::steady_clock::now() < until) {
    for (auto it = victims.begin(); it != victims.end();) {
      int status = 0;
      const int r = ::waitpid(*it, &status, WNOHANG);
      const bool not_ours = r < 0 && errno == ECHILD;
      bool gone = r == *it || (not_ours && !proc_exists(*it));
      if (!gone && not_ours) {
        auto info = read_proc_stat(*it);
        // A zombie whose parent lives on outside the tree is that parent's to reap.
        gone = !info || (info->state == 'Z' && info->ppid != ::getpid() &&
                         victims.count(info->ppid) == 0);
      }
      it = gone ? victims.erase(it) : std::next(it);
    }
    if (!victims.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

std::vector<std::string> merged_environment(const ProcessSpec& spec, const std::string& mark) {
  std::vector<std::string> env;
  std::map<std::string, std::size_t> index;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (index.count(name) || is_own_env(name)) continue;
    index[name] = env.size();
    env.push_back(std::move(entry));
  }
  // The asked variables, then the mark, each replacing a variable of that name.
  const auto put = [&](const std::string& name, std::string entry) {
    if (auto found = index.find(name); found != index.end()) {
      env[found->second] = std::move(entry);
    } else {
      index[name] = env.size();
      env.push_back(std::move(entry));
    }
  };
  for (const auto& [name, value] : spec.env) put(name, name + "=" + value);
  const std::string mark_name(kProcessMarkName);
  put(mark_name, mark_name + "=" + mark);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Owns the spawn attributes and file actions for one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// What a forked child does before it runs the program, prepared before the fork: between fork
// and exec the child makes system calls only (the parent may have other threads, whose locks it
// would inherit held).
struct ForkPlan {
  int streams[3] = {-1, -1, -1};  // the descriptor to put there; kKeepStream, kNullStream
  const char* folder = nullptr;   // none: keep the parent's
  bool new_session = false;
  const sigset_t* defaults = nullptr;  // signals set back to their default action
  const ProcessContainer* container = nullptr;
  std::vector<const char*> paths;  // tried in order, as a PATH search does
  char** argv = nullptr;
  char** envp = nullptr;
  int report = -1;  // close-on-exec write end: an errno value when the start fails
};
constexpr int kKeepStream = -1;
constexpr int kNullStream = -2;

void close_from(int first, int last) {
  if (first > last) return;
  if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  for (int fd = first; fd <= std::min(last, 65535); ++fd) ::close(fd);
}

[[noreturn]] void run_forked_child(const ForkPlan& plan) noexcept {
  int error = 0;
  for (int sig = 1; sig < NSIG; ++sig) {
    // A handler of the parent's must not run here once signals are unblocked.
    struct sigaction action;
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &action) != 0) continue;
    const bool handled = (action.sa_flags & SA_SIGINFO) ||
                         (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
    if (handled || sigismember(plan.defaults, sig) == 1) {
      struct sigaction plain{};
      plain.sa_handler = SIG_DFL;
      ::sigaction(sig, &plain, nullptr);
    }
  }
  if ((plan.new_session ? ::setsid() : ::setpgid(0, 0)) < 0) error = errno;
  if (!error && plan.container) error = plan.container->enter_from_child();
  for (int stream = 0; stream < 3 && !error; ++stream) {
    int fd = plan.streams[stream];
    if (fd == kKeepStream) continue;
    if (fd == kNullStream) {
      fd = ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) {
        error = errno;
        break;
      }
    }
    if (fd == stream ? ::fcntl(fd, F_SETFD, 0) < 0 : ::dup2(fd, stream) < 0) error = errno;
  }
  if (!error && plan.folder && ::chdir(plan.folder) != 0) error = errno;
  if (!error) {
    close_from(3, plan.report - 1);
    close_from(plan.report + 1, INT32_MAX);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    bool denied = false;
    for (const char* path : plan.paths) {
      ::execve(path, plan.argv, plan.envp);
      error = errno;
      if (error == EACCES) denied = true;
      if (error != EACCES && error != ENOENT && error != ENOTDIR && error != ESTALE &&
          error != ENODEV && error != ETIMEDOUT) {
        break;
      }
    }
    if (denied && (error == ENOENT || error == ENOTDIR)) error = EACCES;
  }
  while (::write(plan.report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Forks a child that follows `plan`: its pid, or minus the errno value of the failed start
// (then the child has been reaped).
int fork_child(ForkPlan plan) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
  PipeEnd read_end(fds[0]);
  // Above the standard streams, which the child replaces.
  const int report = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
  const int dup_error = errno;
  ::close(fds[1]);
  if (report < 0) return -dup_error;
  PipeEnd write_end(report);
  plan.report = report;

  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // A fork without the fork handlers of the libraries in this process: the child only execs.
  const long pid = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (pid == 0) run_forked_child(plan);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return -clone_error;
  write_end.close();
  int error = 0;
  ssize_t n;
  do n = ::read(read_end.fd(), &error, sizeof error);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof error)) return static_cast<int>(pid);
  int status = 0;
  while (::waitpid(static_cast<int>(pid), &status, 0) < 0 && errno == EINTR) {
  }
  return -(error > 0 ? error : EINVAL);
}

// The paths a PATH search for `program` tries, in order (the parent's PATH, as posix_spawnp).
std::vector<std::string> search_paths(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + program);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<std::size_t> PipeEnd::read_some(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(last_os_error());
  }
}

Result<void> PipeEnd::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void PipeEnd::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void set_env(ProcessSpec& spec, std::string name, std::string value) {
  for (auto& entry : spec.env) {
    if (entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  }
  spec.env.emplace_back(std::move(name), std::move(value));
}

void prepare_child_processes() { setup_process_once(); }

Result<std::unique_ptr<ChildProcess>> spawn(const ProcessSpec& spec) {
  setup_process_once();
  reap_adopted_orphans();

  SpawnSetup setup;
  ForkPlan plan;
  PipeEnd parent_ends[3];
  PipeEnd child_ends[3];
  const StreamMode modes[3] = {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] == StreamMode::kNull) plan.streams[stream] = kNullStream;
    if (modes[stream] == StreamMode::kPipe) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(last_os_error());
      // fds[0] reads, fds[1] writes; the child reads its stdin and writes the others.
      PipeEnd read_end(fds[0]), write_end(fds[1]);
      child_ends[stream] = stream == 0 ? std::move(read_end) : std::move(write_end);
      parent_ends[stream] = stream == 0 ? std::move(write_end) : std::move(read_end);
      posix_spawn_file_actions_adddup2(&setup.actions, child_ends[stream].fd(), stream);
      plan.streams[stream] = child_ends[stream].fd();
    } else if (modes[stream] == StreamMode::kNull) {
      posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null",
                                       stream == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  const std::string folder = spec.folder.string();
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());

  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD,
                  SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, sig);
  }
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &no_mask);
  // setsid makes the child lead a new group as well; setpgid on a session leader would fail.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    posix_spawnattr_setpgroup(&setup.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(spec.program);
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  auto argv = c_strings(argv_texts);
  const std::string mark = next_mark();
  auto env_texts = merged_environment(spec, mark);
  auto envp = c_strings(env_texts);

  std::unique_ptr<ProcessContainer> container;
  std::vector<std::string> paths;
  if (spec.contained) {
    container = make_process_container();
    paths = search_paths(spec.program);
    for (const auto& path : paths) plan.paths.push_back(path.c_str());
    plan.folder = folder.empty() ? nullptr : folder.c_str();
    plan.new_session = spec.new_session;
    plan.defaults = &defaults;
    plan.container = container.get();
    plan.argv = argv.data();
    plan.envp = envp.data();
  }

  pid_t pid = 0;
  int rc;
  {
    // Held across the spawn so the orphan sweep never sees this child unowned.
    std::lock_guard<std::mutex> hold(g_owned_mutex);
    if (container) {
      const int forked = fork_child(plan);
      rc = forked < 0 ? -forked : 0;
      if (forked > 0) pid = forked;
    } else if (spec.program.find('/') != std::string::npos) {
      rc = ::posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                         envp.data());
    } else {
      rc = ::posix_spawnp(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                          envp.data());
    }
    if (rc == 0) g_owned.insert(pid);
  }
  if (rc != 0) return unexpected(os_error_text(rc));
  wake_reaper();
  for (auto& end : child_ends) end.close();

  std::unique_ptr<ChildProcess> child(
      new ChildProcess(pid, open_pidfd(pid), mark, std::move(container)));
  child->stdin_ = std::move(parent_ends[0]);
  child->stdout_ = std::move(parent_ends[1]);
  child->stderr_ = std::move(parent_ends[2]);
  return child;
}

ChildProcess::ChildProcess(int pid, int pidfd, std::string mark,
                           std::unique_ptr<ProcessContainer> container)
    : pid_(pid), pidfd_(pidfd), mark_(std::move(mark)), container_(std::move(container)) {}

ChildProcess::~ChildProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
  std::lock_guard<std::mutex> hold(mutex_);
  if (exit_code_) return;
  const int pid = pid_;
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      disown(pid);
    }).detach();
  } catch (...) {
    // No thread: leave it to the orphan sweep, which reaps unowned children of other groups.
    disown(pid);
  }
}

Result<std::optional<int>> ChildProcess::poll_locked() {
  if (exit_code_) return exit_code_;
  for (;;) {
    int status = 0;
    int r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::optional<int>();
    if (r == pid_) {
      exit_code_ = exit_code_of(status);
      disown(pid_);
      return exit_code_;
    }
    if (errno != EINTR) return unexpected(last_os_error());
  }
}

Result<std::optional<int>> ChildProcess::try_wait() {
  bool newly_ended = false;
  std::optional<int> code;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const bool was_reaped = exit_code_.has_value();
    auto r = poll_locked();
    if (!r) return r;
    code = *r;
    newly_ended = code && !was_reaped;
  }
  if (newly_ended) reap_adopted_orphans();
  return code;
}

Result<std::optional<int>> ChildProcess::wait_until(SteadyTime deadline) {
  for (;;) {
    auto state = try_wait();
    if (!state || *state) return state;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<int>();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
    }
  }
}

Result<int> ChildProcess::wait() {
  VELQ_ASSIGN_OR_RETURN(auto state, wait_until(SteadyTime::max()));
  return *state;
}

void ChildProcess::terminate() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Until it is reaped the pid cannot belong to another process.
  if (!exit_code_) ::kill(pid_, SIGKILL);
}

void ChildProcess::kill_tree() {
  std::set<int> victims;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (container_) container_->end_all(pid_, !exit_code_.has_value());
    // Freeze first, walk while the parent links still lead here (once a parent dies its
    // children are handed to us and no longer point into the tree), then kill everything.
    if (!exit_code_) ::kill(pid_, SIGSTOP);
    ::kill(-pid_, SIGSTOP);
    for (int round = 0; round < 8; ++round) {
      bool fresh = false;
      for (int pid : tree_below(pid_, !exit_code_, mark_)) {
        if (victims.insert(pid).second) {
          fresh = true;
          ::kill(pid, SIGSTOP);
        }
      }
      if (!fresh) break;
    }
    ::kill(-pid_, SIGKILL);
    for (int pid : victims) ::kill(pid, SIGKILL);
    if (!exit_code_) ::kill(pid_, SIGKILL);
  }
  (void)wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  reap_victims(std::move(victims));
  reap_adopted_orphans();
}

bool ChildProcess::descendants_alive() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (container_ && container_->others_alive(pid_, !exit_code_.has_value())) return true;
  return !tree_below(pid_, !exit_code_, mark_).empty();
}

std::vector<std::string> process_arguments(int pid) {
  std::vector<std::string> args;
  if (pid <= 0) return args;
  // A plain read: a stream throws when the process ends mid-read (ESRCH).
  const std::string bytes = read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

bool process_of_this_user(int pid) {
  struct stat info;
  const std::string folder = "/proc/" + std::to_string(pid);
  return pid > 0 && ::stat(folder.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

bool kill_process_if(int pid,
                     const std::function<bool(const std::vector<std::string>&)>& still_it,
                     std::chrono::milliseconds wait) {
  if (pid <= 1 || pid == ::getpid()) return false;
  // The pidfd pins the process: once it is open the id cannot name another one for our signal.
  const int pidfd = open_pidfd(pid);
  if (pidfd < 0) return false;
  const std::vector<std::string> args = process_arguments(pid);
  bool signalled = false;
  if (!args.empty() && still_it(args)) {
#ifdef SYS_pidfd_send_signal
    signalled = ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
#endif
  }
  if (signalled) {
    pollfd p{pidfd, POLLIN, 0};  // readable once the process has ended
    ::poll(&p, 1, static_cast<int>(wait.count()));
  }
  ::close(pidfd);
  return signalled;
}

Result<std::string> capture_output(const ProcessSpec& spec) {
  ProcessSpec run = spec;
  run.stdin_mode = StreamMode::kNull;
  run.stdout_mode = StreamMode::kPipe;
  run.stderr_mode = StreamMode::kNull;
  VELQ_ASSIGN_OR_RETURN(auto child, spawn(run));
  PipeEnd out = child->take_stdout();
  std::string text;
  char buffer[8192];
  for (;;) {
    auto n = out.read_some(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    text.append(buffer, *n);
  }
  out.close();
  (void)child->wait();
  return text;
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  // A plain read: a stream throws when the process ends mid-read (ESRCH).
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The command name may hold spaces and parentheses: the fields follow its last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // Field 3 (state) comes first; the start time is field 22.
  for (int i = 3; i < 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

}  // namespace velq::platform
