// Child processes: spawning with piped or discarded standard streams, waiting with a deadline,
// exit statuses, and ending a whole process tree. No OS headers here.
//
// Every child starts in a process group (or a session) of its own with only its three standard streams
// inherited (every other descriptor is closed in the child), SIGPIPE back at its default and no
// signal blocked, and carries a mark of its own in its environment (kProcessMarkName) that its
// descendants inherit. The application ignores SIGPIPE and becomes a child subreaper at the first
// spawn, so descendants that leave the group or the session (setsid, double forks) are still
// found by their mark or parent links, and every orphan handed to it is reaped. A contained
// child (ProcessSpec::contained) is forked into a container of its own (process_container.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace velq::platform {

class ProcessContainer;

// One end of a pipe to or from a child. Move-only; closes its descriptor when dropped.
// Thread: one thread at a time per object.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) : fd_(fd) {}
  PipeEnd(PipeEnd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { close(); }

  bool is_open() const { return fd_ >= 0; }
  explicit operator bool() const { return is_open(); }
  int fd() const { return fd_; }

  // Blocks until some bytes arrive: their count, 0 at end of stream, or the OS error text.
  // Interrupted reads are repeated.
  Result<std::size_t> read_some(char* buffer, std::size_t size);
  // Writes every byte (blocking); the OS error text on failure (a closed reader: EPIPE).
  Result<void> write_all(std::string_view bytes);
  void close();

 private:
  int fd_ = -1;
};

// What to connect a child's standard stream to.
enum class StreamMode {
  kPipe,     // a pipe whose other end the ChildProcess hands out
  kNull,     // the null device
  kInherit,  // the application's own stream
};

// A prepared process: everything spawn() needs.
struct ProcessSpec {
  // A path, or a bare name looked up on the application's PATH.
  std::string program;
  // The arguments after the program name (argv[1] onwards).
  std::vector<std::string> args;
  // The child's current folder; empty keeps the application's.
  std::filesystem::path folder;
  // Additions to the inherited environment, applied in order: a later value for a name replaces
  // an earlier one and the inherited one (names compare exactly, as Linux does).
  std::vector<std::pair<std::string, std::string>> env;
  StreamMode stdin_mode = StreamMode::kPipe;
  StreamMode stdout_mode = StreamMode::kPipe;
  StreamMode stderr_mode = StreamMode::kPipe;
  // A session of its own (setsid; it leads its own process group too), for programs started for
  // the user that should not share the application's terminal or group.
  bool new_session = false;
  // The child and every process it starts live in a container of their own (process_container.h)
  // that kill_tree ends whole, whatever they do with their pid, session or environment, and that
  // ends when the application ends, also by a crash. Processes left when the child itself has
  // ended keep running until then.
  bool contained = false;
};

// The environment variable that marks a child and its descendants; its value names one child.
inline constexpr std::string_view kProcessMarkName = "VELQ_PROCESS_MARK";

// Sets (or replaces) one environment addition of a spec.
void set_env(ProcessSpec& spec, std::string name, std::string value);

// A running (or ended) child. Owns its process: it is reaped here and only here. Dropping a
// ChildProcess whose process still runs does not end it; a thread of its own waits for it then.
// Thread: any; the methods may be called from several threads at once.
class ChildProcess {
 public:
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }

  // The parent's ends of the piped streams (each can be taken once; empty when not piped).
  PipeEnd take_stdin() { return std::move(stdin_); }
  PipeEnd take_stdout() { return std::move(stdout_); }
  PipeEnd take_stderr() { return std::move(stderr_); }

  // Without waiting: the exit code once the process has ended (128 + signal number after a
  // death by signal), none while it runs; the OS error text when the question fails.
  Result<std::optional<int>> try_wait();
  // Waits until the process ends or `deadline` passes (none then).
  Result<std::optional<int>> wait_until(SteadyTime deadline);
  // Waits for the end.
  Result<int> wait();

  // Ends the process with SIGKILL (no-op once it has been reaped).
  void terminate();
  // Ends the process and every descendant: everything in its container when it has one, its
  // process group, each process that carries its mark, and each descendant of those found by
  // walking the parent links in /proc (so setsid and double-forked grandchildren too), then the
  // process itself. Descendants that were handed to the application as their subreaper are
  // reaped. Failures are ignored. Returns once the killed processes are gone (at most about a
  // second, plus the container's own wait).
  void kill_tree();
  // True while any process that kill_tree would end, other than the process itself, runs.
  bool descendants_alive();

 private:
  friend Result<std::unique_ptr<ChildProcess>> spawn(const ProcessSpec& spec);
  ChildProcess(int pid, int pidfd, std::string mark, std::unique_ptr<ProcessContainer> container);
  // Caller holds mutex_.
  Result<std::optional<int>> poll_locked();

  const int pid_;
  const int pidfd_;  // -1 when pidfd_open is not available
  const std::string mark_;  // the value of its kProcessMarkName
  const std::unique_ptr<ProcessContainer> container_;  // none unless spec.contained
  std::mutex mutex_;
  std::optional<int> exit_code_;  // set once reaped
  PipeEnd stdin_, stdout_, stderr_;
};

// Ignores SIGPIPE, makes the application a child subreaper and starts the thread that reaps the
// orphans handed to it (children that no ChildProcess owns and that are not in the application's
// own process group, which is where other libraries' children stay). spawn() does it at its first call;
// the shell may call it earlier at start-up so that writes to closed pipes and sockets anywhere in
// the application fail with EPIPE instead of ending it. Thread: any; idempotent.
void prepare_child_processes();

// Runs `last_words` once, on a thread of its own, when the process gets SIGTERM, and then ends
// the process as SIGTERM does (a second SIGTERM ends it at once). Thread: any; the first call
// counts, later ones are ignored.
void on_termination(std::function<void()> last_words);

// Starts a process; the OS error text when it cannot start (a missing program or folder).
Result<std::unique_ptr<ChildProcess>> spawn(const ProcessSpec& spec);

// The command-line arguments of process `pid` (argv[0] first), as /proc shows them; empty when
// the process is gone or cannot be read.
std::vector<std::string> process_arguments(int pid);

// Whether process `pid` runs as the current user; false when it is gone.
bool process_of_this_user(int pid);

// Sends SIGKILL to process `pid` (above 1, not this process) when `still_it` accepts its
// command-line arguments (argv[0] first), read after the process was pinned so that its id cannot
// pass to another process in between; then waits up to `wait` for it to be gone. False when
// nothing was signalled (no such process, arguments unreadable or refused).
bool kill_process_if(int pid,
                     const std::function<bool(const std::vector<std::string>&)>& still_it,
                     std::chrono::milliseconds wait);

// Runs a program with no input, waits for it, and answers its standard output (standard error
// discarded); the OS error text when it cannot start. Used for short helpers like `hostname`.
Result<std::string> capture_output(const ProcessSpec& spec);

// Thread: any. The start time of a running process in clock ticks after boot (its stat record's
// field 22); none when it is not running or the record cannot be read.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

}  // namespace velq::platform
