#include "platform/process_container.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "platform/process.h"

namespace velq::platform {
namespace {

using std::chrono::steady_clock;

// Waits up to 20 s for `done`.
bool eventually(const std::function<bool()>& done) {
  const auto until = steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool running(int pid) {
  const std::string line = read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  if (line.empty()) return false;
  const char state = line[line.rfind(')') + 2];
  return state != 'Z' && state != 'X';
}

bool stopped(int pid) {
  const std::string line = read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  return !line.empty() && line[line.rfind(')') + 2] == 'T';
}

// The running processes with `tag` among their arguments.
std::vector<int> tagged(const std::string& tag) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    for (const auto& arg : process_arguments(pid)) {
      if (arg.find(tag) != std::string::npos && running(pid)) found.push_back(pid);
    }
  }
  return found;
}

// No tagged process in several whole scans: one that keeps changing its pid is seen in a scan.
bool none_tagged(const std::string& tag) {
  for (int scan = 0; scan < 5; ++scan) {
    if (!tagged(tag).empty()) return false;
  }
  return true;
}

void kill_tagged(const std::string& tag) {
  for (int round = 0; round < 50 && !tagged(tag).empty(); ++round) {
    for (int pid : tagged(tag)) ::kill(pid, SIGKILL);
  }
}

// A number for sleep's argument that no other process's arguments hold.
std::string new_tag() {
  static int serial = 0;
  return "9" + std::to_string(::getpid()) + "0" + std::to_string(++serial);
}

// Ends what a failed case left (the subreaper form does not end it with this process).
struct SweepTagged {
  std::string tag;
  ~SweepTagged() { kill_tagged(tag); }
};

std::vector<ContainerForm> forms_here() {
  std::vector<ContainerForm> forms{ContainerForm::kSubreaper};
  use_subreaper_containers(false);
  if (process_container_form() == ContainerForm::kCgroup) forms.push_back(ContainerForm::kCgroup);
  return forms;
}

const char* name_of(ContainerForm form) {
  return form == ContainerForm::kCgroup ? "cgroup" : "subreaper";
}

std::unique_ptr<ChildProcess> start_contained(const std::string& script, const std::string& tag) {
  ProcessSpec spec;
  spec.program = "/bin/bash";
  spec.args = {"-c", script, "contained", tag};
  spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = StreamMode::kNull;
  spec.contained = true;
  auto child = spawn(spec);
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : nullptr;
}

// Descendants that hop to new pids, clear their environment or leave the session are ended by a
// tree kill in each form the system offers, while the command runs.
TEST(ProcessContainer, TreeKillEndsWhatLeavesTheTree) {
  struct Case {
    const char* what;
    const char* script;  // $1: the tag; ends in a tagged command that still runs
  };
  const Case cases[] = {
      // Forks and ends its parent over and over (for at most 30 s of its own).
      {"hopper",
       "setsid bash -c 'hop() { [ $SECONDS -lt 30 ] || exit; (hop) & exit 0; }; hop' hop-$1 &"
       " sleep 60.$1"},
      {"cleared environment", "(setsid env -i /bin/sleep 3371.$1 &); sleep 60.$1"},
      {"double-forked setsid", "(setsid sleep 3372.$1 &); setsid -f sleep 3376.$1; sleep 60.$1"},
  };
  for (ContainerForm form : forms_here()) {
    use_subreaper_containers(form == ContainerForm::kSubreaper);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name_of(form)) + ": " + c.what);
      const std::string tag = new_tag();
      SweepTagged sweep{tag};
      auto child = start_contained(c.script, tag);
      ASSERT_TRUE(child);
      // The hopper's generations carry the tag; the sleeps too; the command itself as well.
      ASSERT_TRUE(eventually([&] { return tagged(tag).size() >= 2; }));
      EXPECT_TRUE(child->descendants_alive());
      child->kill_tree();
      EXPECT_TRUE(none_tagged(tag));
      EXPECT_FALSE(child->descendants_alive());
    }
  }
  use_subreaper_containers(false);
}

// Processes left when the command ends by itself keep running; a later tree kill still ends them.
TEST(ProcessContainer, LeftoversOfAnEndedCommandRunUntilATreeKill) {
  for (ContainerForm form : forms_here()) {
    use_subreaper_containers(form == ContainerForm::kSubreaper);
    SCOPED_TRACE(name_of(form));
    const std::string tag = new_tag();
    SweepTagged sweep{tag};
    auto child = start_contained("sleep 3377.$1 >/dev/null 2>&1 & exit 0", tag);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait().value_or(-1), 0);
    // One scan's answer: a scan during the leftover's exec can miss it.
    std::vector<int> found;
    ASSERT_TRUE(eventually([&] {
      found = tagged(tag);
      return found.size() == 1;
    }));
    const int leftover = found.front();
    EXPECT_TRUE(child->descendants_alive());
    child->kill_tree();
    EXPECT_FALSE(running(leftover));
  }
  use_subreaper_containers(false);
}

// A command that makes cgroups inside its own and moves a process there (out of the session,
// the environment cleared) still counts it, ends it with a tree kill, and leaves no cgroup.
TEST(ProcessContainer, CgroupsMadeInsideACommandsOwnAreItsToo) {
  use_subreaper_containers(false);
  const auto home = container_home();
  if (!home) GTEST_SKIP() << "no cgroup of our own here";
  const std::string tag = new_tag();
  SweepTagged sweep{tag};
  ProcessSpec spec;
  spec.program = "/bin/bash";
  spec.args = {"-c",
               "own=\"$2/$(sed -n 's|^0::.*/||p' /proc/self/cgroup)\"\n"
               "mkdir -p \"$own/a/b\" || exit 9\n"
               "(setsid env -i /bin/sh -c 'echo 0 > \"$0/cgroup.procs\" && exec sleep 3378.'\"$1\""
               " \"$own/a/b\" >/dev/null 2>&1 &)\n"
               "echo \"$own\"",
               "contained", tag, *home};
  spec.stdin_mode = spec.stderr_mode = StreamMode::kNull;
  spec.stdout_mode = StreamMode::kPipe;
  spec.contained = true;
  auto spawned = spawn(spec);
  ASSERT_TRUE(spawned) << spawned.error();
  auto child = std::move(*spawned);
  PipeEnd out = child->take_stdout();
  std::string own;
  char buffer[512];
  for (auto n = out.read_some(buffer, sizeof buffer); n && *n > 0;
       n = out.read_some(buffer, sizeof buffer)) {
    own.append(buffer, *n);
  }
  ASSERT_EQ(child->wait().value_or(-1), 0);
  ASSERT_FALSE(own.empty());
  own.pop_back();  // the line feed
  // Moved into the inner cgroup: the sleep runs, its shell is gone.
  ASSERT_TRUE(eventually([&] {
    const auto sleeps = tagged("3378." + tag);
    return sleeps.size() == 1 &&
           read_file(own + "/a/b/cgroup.procs").value_or("") ==
               std::to_string(sleeps.front()) + "\n";
  }));
  EXPECT_TRUE(child->descendants_alive());
  child->kill_tree();
  EXPECT_TRUE(none_tagged(tag));
  EXPECT_FALSE(child->descendants_alive());
  child.reset();
  EXPECT_FALSE(std::filesystem::exists(own)) << own;
}

// The application stand-in: started, its pids read back, then killed with SIGKILL.
class FixtureApp {
 public:
  explicit FixtureApp(std::string tag)
      : tag_(std::move(tag)),
        pid_file_(std::filesystem::temp_directory_path() / ("velq-contained-" + tag_)) {
    std::filesystem::remove(pid_file_);
    ProcessSpec spec;
    spec.program = VELQ_CONTAINED_APP_FIXTURE;
    spec.args = {pid_file_.string(), tag_};
    spec.stdin_mode = spec.stdout_mode = StreamMode::kNull;
    spec.stderr_mode = StreamMode::kInherit;
    auto child = spawn(spec);
    EXPECT_TRUE(child) << child.error();
    if (!child) return;
    app_ = std::move(*child);
    if (const auto ours = container_home()) {
      const auto start = process_start_time(static_cast<std::uint32_t>(app_->pid()));
      home_ = std::filesystem::path(*ours).parent_path() /
              ("velq." + std::to_string(app_->pid()) + "." + std::to_string(start.value_or(0)));
    }
  }
  // Killed alone, so that its keeper ends its containers (a tree kill would end the keeper too).
  ~FixtureApp() {
    if (app_) {
      crash();
      EXPECT_TRUE(eventually([&] { return home_.empty() || !std::filesystem::exists(home_); }));
    }
    kill_tagged(tag_);
    std::filesystem::remove(pid_file_);
  }

  // The command's processes: the background child, the setsid one and the command itself.
  std::vector<int> command_processes() {
    std::vector<int> pids;
    if (!app_ || !eventually([&] { return std::filesystem::exists(pid_file_); })) return pids;
    std::ifstream file(pid_file_);
    for (int pid; file >> pid;) pids.push_back(pid);
    eventually([&] { return tagged("3375." + tag_).size() == 1; });
    for (int pid : tagged("3375." + tag_)) pids.push_back(pid);
    return pids;
  }

  // The keeper this application started: its child that runs the keeper script.
  int keeper() const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto args = process_arguments(std::stoi(name));
      const std::string line = read_file(entry.path() / "stat").value_or("");
      if (line.empty()) continue;
      int parent = 0;
      std::istringstream(line.substr(line.rfind(')') + 4)) >> parent;
      if (parent == app_->pid() && args.size() > 3 && args[3] == "velq-keeper") {
        return std::stoi(name);
      }
    }
    return 0;
  }

  int pid() const { return app_ ? app_->pid() : 0; }

  // The folder of its containers, beside ours.
  const std::filesystem::path& home() const { return home_; }

  void crash() {
    if (crashed_) return;
    app_->terminate();
    (void)app_->wait();
    crashed_ = true;
  }

 private:
  const std::string tag_;
  const std::filesystem::path pid_file_;
  std::unique_ptr<ChildProcess> app_;
  std::filesystem::path home_;
  bool crashed_ = false;
};

bool all_gone(const std::vector<int>& pids) {
  for (int pid : pids) {
    if (running(pid)) return false;
  }
  return true;
}

// A kill -9 of the application mid-command ends the command and everything it left, and
// removes the application's cgroups; also when a command had killed the keeper and stopped the
// next one.
TEST(ProcessContainer, AKilledApplicationsCommandsEndWithIt) {
  use_subreaper_containers(false);
  if (process_container_form() != ContainerForm::kCgroup) {
    GTEST_SKIP() << "no cgroup of our own here: the subreaper form does not outlive the "
                    "application";
  }
  for (const bool keeper_killed : {false, true}) {
    SCOPED_TRACE(keeper_killed ? "keeper killed, its successor stopped" : "keeper untouched");
    FixtureApp app(new_tag());
    const auto pids = app.command_processes();
    ASSERT_EQ(pids.size(), 3u);
    ASSERT_TRUE(std::filesystem::exists(app.home())) << app.home();
    const auto home = app.home();
    for (int pid : pids) EXPECT_TRUE(running(pid)) << pid;
    if (keeper_killed) {
      const int keeper = app.keeper();
      ASSERT_GT(keeper, 0);
      ::kill(keeper, SIGKILL);
      // Taken from the scan that found it: a later scan can miss it, and a pid of 0 would
      // stop this whole process group.
      int next = 0;
      ASSERT_TRUE(eventually([&] {
        next = app.keeper();
        return next > 0 && next != keeper;
      }));
      // The next keeper is stopped while the application is, and continued once it runs again.
      ::kill(app.pid(), SIGSTOP);
      ASSERT_TRUE(eventually([&] { return stopped(app.pid()); }));
      ::kill(next, SIGSTOP);
      ASSERT_TRUE(eventually([&] { return stopped(next); }));
      ::kill(app.pid(), SIGCONT);
      ASSERT_TRUE(eventually([&] { return !stopped(next); }));
    }
    app.crash();
    EXPECT_TRUE(eventually([&] { return all_gone(pids); }));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(home); })) << home;
  }
}

// When the keeper died with the application, the next run ends the abandoned container at its
// first contained start.
TEST(ProcessContainer, TheNextRunEndsAnAbandonedContainer) {
  use_subreaper_containers(false);
  if (process_container_form() != ContainerForm::kCgroup) {
    GTEST_SKIP() << "no cgroup of our own here";
  }
  FixtureApp first(new_tag());
  const auto pids = first.command_processes();
  ASSERT_EQ(pids.size(), 3u);
  const auto home = first.home();
  // The keeper ends while the application cannot replace it (stopped), then the application.
  const int keeper = first.keeper();
  ASSERT_GT(keeper, 0);
  ::kill(first.pid(), SIGSTOP);
  ::kill(keeper, SIGKILL);
  ASSERT_TRUE(eventually([&] { return !running(keeper); }));
  first.crash();
  EXPECT_TRUE(running(pids[0]) && running(pids[1]));  // nothing ended them yet

  FixtureApp next(new_tag());
  const auto next_pids = next.command_processes();
  EXPECT_EQ(next_pids.size(), 3u);
  EXPECT_TRUE(eventually([&] { return all_gone(pids); }));
  EXPECT_FALSE(std::filesystem::exists(home)) << home;
}

}  // namespace
}  // namespace velq::platform
