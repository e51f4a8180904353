#include "platform/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/own_env.h"
#include "tool_test_support.h"

namespace velq::platform {
namespace {

ProcessSpec bash(std::string script) {
  ProcessSpec spec;
  spec.program = "/bin/bash";
  spec.args = {"-c", std::move(script)};
  return spec;
}

std::string read_to_end(PipeEnd& pipe) {
  std::string text;
  char buffer[4096];
  for (;;) {
    auto n = pipe.read_some(buffer, sizeof buffer);
    if (!n || *n == 0) return text;
    text.append(buffer, *n);
  }
}

bool alive(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(Process, ExitCodesAndDeathsBySignal) {
  struct Case {
    const char* script;
    int code;
  };
  const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 137},
                        {"kill -TERM $$", 143}};
  for (const auto& c : cases) {
    auto spec = bash(c.script);
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = StreamMode::kNull;
    auto child = spawn(spec);
    ASSERT_TRUE(child) << child.error();
    auto code = (*child)->wait();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, c.code) << c.script;
  }
}

TEST(Process, StreamsFolderAndEnvironmentAdditions) {
  velq::tools::testing::TempDir dir;
  auto spec = bash("read line; echo \"$line|$PWD|$EXTRA|$HOME\"; echo oops >&2");
  spec.folder = dir.path();
  set_env(spec, "EXTRA", "first");
  set_env(spec, "EXTRA", "second");
  set_env(spec, "HOME", "/nowhere");
  auto child = spawn(spec);
  ASSERT_TRUE(child) << child.error();
  PipeEnd in = (*child)->take_stdin();
  ASSERT_TRUE(in.write_all("hello\n"));
  in.close();
  PipeEnd out = (*child)->take_stdout();
  PipeEnd err = (*child)->take_stderr();
  EXPECT_EQ(read_to_end(out), "hello|" + dir.path().string() + "|second|/nowhere\n");
  EXPECT_EQ(read_to_end(err), "oops\n");
  EXPECT_EQ((*child)->wait().value_or(-1), 0);
}

TEST(Process, ASessionOfItsOwnOrAGroupOfItsOwn) {
  // ps-free: the session and group ids are fields 6 and 5 of /proc/self/stat.
  auto ids = [](bool new_session) {
    auto spec = bash("read -r -a f < /proc/$$/stat; echo \"$$ ${f[4]} ${f[5]}\"");
    spec.stdin_mode = StreamMode::kNull;
    spec.new_session = new_session;
    auto child = spawn(spec);
    EXPECT_TRUE(child);
    if (!child) return std::vector<int>{};
    PipeEnd out = (*child)->take_stdout();
    std::istringstream line(read_to_end(out));
    std::vector<int> v(3);
    line >> v[0] >> v[1] >> v[2];
    EXPECT_EQ((*child)->wait().value_or(-1), 0);
    return v;
  };
  auto own_session = ids(true);
  ASSERT_EQ(own_session.size(), 3u);
  EXPECT_EQ(own_session[1], own_session[0]);  // group leader
  EXPECT_EQ(own_session[2], own_session[0]);  // session leader
  auto group_only = ids(false);
  ASSERT_EQ(group_only.size(), 3u);
  EXPECT_EQ(group_only[1], group_only[0]);
  EXPECT_EQ(group_only[2], ::getsid(0));
}

TEST(Process, StartFailuresAreTheSystemText) {
  ProcessSpec missing;
  missing.program = "/nonexistent/program";
  auto a = spawn(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "No such file or directory (os error 2)");

  auto in_missing_folder = bash("true");
  in_missing_folder.folder = "/nonexistent/folder";
  auto b = spawn(in_missing_folder);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "No such file or directory (os error 2)");
}

TEST(Process, OnlyTheThreeStreamsAreInheritedAndSigpipeIsDefault) {
  // Descriptor 3 and up are closed in the child; a broken pipe ends `yes` at once.
  auto spec = bash("ls /proc/self/fd | wc -l; yes | head -c 1 >/dev/null; echo ${PIPESTATUS[0]}");
  spec.stdin_mode = StreamMode::kNull;
  auto child = spawn(spec);
  ASSERT_TRUE(child);
  PipeEnd out = (*child)->take_stdout();
  std::istringstream lines(read_to_end(out));
  int fds = 0, yes_status = 0;
  lines >> fds >> yes_status;
  EXPECT_EQ(fds, 4);  // 0, 1, 2 and the one `ls` opens for the listing
  EXPECT_EQ(yes_status, 141);
  EXPECT_EQ((*child)->wait().value_or(-1), 0);
}

TEST(Process, WaitUntilADeadlineThenKillTheWholeTree) {
  // A plain background child, one in a session of its own, and one that ignores TERM.
  auto spec = bash(
      "sleep 300 & echo $!; setsid sleep 301 & echo $!; (trap '' TERM; exec sleep 302) & echo $!;"
      " wait");
  spec.stdin_mode = spec.stderr_mode = StreamMode::kNull;
  auto child = spawn(spec);
  ASSERT_TRUE(child);
  PipeEnd out = (*child)->take_stdout();
  std::vector<int> pids;
  std::string text;
  char buffer[256];
  while (pids.size() < 3) {
    auto n = out.read_some(buffer, sizeof buffer);
    ASSERT_TRUE(n && *n > 0);
    text.append(buffer, *n);
    pids.clear();
    std::istringstream lines(text);
    for (int pid; lines >> pid;) pids.push_back(pid);
    if (text.back() != '\n') pids.pop_back();
  }
  auto still = (*child)->wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);

  (*child)->kill_tree();
  for (int pid : pids) EXPECT_FALSE(alive(pid)) << pid;
  auto ended = (*child)->try_wait();
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ(**ended, 137);
}

TEST(Process, CaptureOutput) {
  auto text = capture_output(bash("printf 'name\\n'"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "name\n");
}

TEST(Process, VariablesWeSetForOurselvesStayOutOfChildren) {
  ::unsetenv("VELQ_OWN_ONLY");
  ::setenv("VELQ_OWN_BEFORE", "theirs", 1);
  set_own_env("VELQ_OWN_ONLY", "1");
  set_own_env("VELQ_OWN_BEFORE", "1");
  EXPECT_STREQ(::getenv("VELQ_OWN_ONLY"), "1");  // this process still has it
  auto text = capture_output(bash("printf '%s|%s|%s' \"${VELQ_OWN_ONLY-unset}\" \"$VELQ_OWN_BEFORE\""
                                  " \"$VELQ_OWN_ASKED\""));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "unset|theirs|");

  auto asked = bash("printf '%s' \"$VELQ_OWN_ONLY\"");
  set_env(asked, "VELQ_OWN_ONLY", "given");  // a spec's own value still reaches the child
  EXPECT_EQ(capture_output(asked).value_or("<failed>"), "given");
}

}  // namespace
}  // namespace velq::platform

namespace velq::platform {
namespace {

std::optional<char> proc_state(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  return line[line.rfind(')') + 2];
}

// Orphans handed to us end as zombies: each is reaped soon without any later spawn, also one that
// left in a session of its own (setsid -f).
TEST(Process, OrphansOfOurChildrenAreReaped) {
  for (const char* script : {"sleep 0.3 >/dev/null & echo $!",
                             "setsid -f sh -c 'echo $$; exec sleep 0.3 >/dev/null'"}) {
    auto spec = bash(script);
    spec.stdin_mode = spec.stderr_mode = StreamMode::kNull;
    auto child = spawn(spec);
    ASSERT_TRUE(child);
    PipeEnd out = (*child)->take_stdout();
    const int orphan = std::stoi(read_to_end(out));
    EXPECT_EQ((*child)->wait().value_or(-1), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (proc_state(orphan) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(proc_state(orphan), std::nullopt) << script;
  }
}

// The processes whose command line is exactly `args`.
std::vector<int> processes_running(const std::vector<std::string>& args) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (proc_state(pid) != std::optional<char>('Z') && process_arguments(pid) == args) {
      found.push_back(pid);
    }
  }
  return found;
}

// A double-forked setsid grandchild and a setsid -f child leave the group and the parent links;
// their mark still ties them to the command, and a tree kill ends them.
TEST(Process, TreeKillEndsDetachedDescendants) {
  const std::string tag = std::to_string(::getpid());
  const std::vector<std::string> first = {"sleep", "337." + tag}, second = {"sleep", "338." + tag};
  auto spec = bash("(setsid sleep 337." + tag + " &); setsid -f sleep 338." + tag + "; sleep 60");
  spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = StreamMode::kNull;
  auto child = spawn(spec);
  ASSERT_TRUE(child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((processes_running(first).empty() || processes_running(second).empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(processes_running(first).size(), 1u);
  ASSERT_EQ(processes_running(second).size(), 1u);
  EXPECT_TRUE((*child)->descendants_alive());
  (*child)->kill_tree();
  EXPECT_TRUE(processes_running(first).empty());
  EXPECT_TRUE(processes_running(second).empty());
  EXPECT_FALSE((*child)->descendants_alive());
}

// A process left by an earlier run whose pid this run has again carries that run's mark: a tree
// kill of ours leaves it alone.
TEST(Process, TreeKillLeavesAnEarlierRunsMarks) {
  auto spec = bash("sleep 60");
  spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = StreamMode::kNull;
  auto child = spawn(spec);
  ASSERT_TRUE(child);
  // The child's own environment, once it has exec'd.
  std::string mark;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (mark.empty() && std::chrono::steady_clock::now() < until) {
    std::ifstream environ("/proc/" + std::to_string((*child)->pid()) + "/environ");
    for (std::string entry; std::getline(environ, entry, '\0');) {
      if (entry.rfind(std::string(kProcessMarkName) + "=", 0) == 0) mark = entry;
    }
    if (mark.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // pid.run.serial: the same pid and serial from another run.
  const auto first = mark.find('.'), last = mark.rfind('.');
  ASSERT_TRUE(first != std::string::npos && last > first) << mark;
  const std::string earlier = mark.substr(0, first) + ".0000000000000000" + mark.substr(last);
  const std::string older = mark.substr(0, first) + mark.substr(last);  // pid.serial
  std::vector<pid_t> strays;
  for (const std::string& entry : {earlier, older}) {
    const pid_t stray = fork();
    if (stray == 0) {
      char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
      char* const envp[] = {const_cast<char*>(entry.c_str()), nullptr};
      execve("/bin/sleep", argv, envp);
      _exit(127);
    }
    ASSERT_GT(stray, 0);
    strays.push_back(stray);
  }
  // Both carry their mark once they have exec'd.
  for (const pid_t stray : strays) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process_arguments(stray) != std::vector<std::string>{"sleep", "60"} &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  (*child)->kill_tree();
  for (const pid_t stray : strays) {
    EXPECT_TRUE(alive(stray)) << stray;
    ::kill(stray, SIGKILL);
    ::waitpid(stray, nullptr, 0);
  }
}

}  // namespace
}  // namespace velq::platform
