#include "tools/coding_agent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tools/agents.h"
#include "tools/dispatch.h"
#include "unit/tools/coding_agent_test_home.h"
#include "unit/tools/screenshot_fake_screen.h"

namespace velq::tools {
namespace {

namespace fs = std::filesystem;

TEST(CodingAgentNames, RunNamesSessionsAndFlags) {
  struct NameCase {
    Json base;
    const char* name;
  };
  const NameCase kNames[] = {
      {"teams/alpha/turn-7.b", "turn-7b"}, {"teams/alpha/", ""}, {"a_b-C9", "a_b-C9"},
      {"t\xC3\xA9st ok", "tstok"},         {Json(5), ""},        {Json(), ""},
  };
  for (const auto& c : kNames) {
    RunFiles files = claude_run_files("/runs", c.base);
    EXPECT_EQ(files.name, c.name) << c.base.dump();
    EXPECT_EQ(files.jsonl, fs::path("/runs") / (std::string(c.name) + ".jsonl"));
  }

  std::string_view flags = "--model opus --allowedTools Bash(git) ;rm  a,b[1].c\t-x";
  std::vector<std::string_view> words;
  while (auto w = next_safe_flag(flags)) words.push_back(*w);
  EXPECT_EQ(words,
            (std::vector<std::string_view>{"--model", "opus", "--allowedTools", "a,b[1].c", "-x"}));
}

TEST(CodingAgentNames, CommandLine) {
  TurnCommand turn;
  turn.session = "ab12--34";
  turn.flags = "--model opus";
  turn.prompt_file = "/r/t.prompt";
  turn.jsonl_file = "/r/t.jsonl";
  turn.err_file = "/r/it's.err";
  EXPECT_EQ(turn_command_line(turn),
            "umask 077; claude -p --session-id ab12--34 --model opus --strict-mcp-config "
            "--output-format "
            "stream-json --verbose --include-partial-messages --dangerously-skip-permissions < "
            "'/r/t.prompt' > '/r/t.jsonl' 2> '/r/it'\\''s.err'");
  turn.resume = true;
  turn.tools_file = "/r/t.tools";
  turn.system_file = "/r/t.system";
  turn.flags.clear();
  EXPECT_NE(turn_command_line(turn).find("claude -p --resume ab12--34  --strict-mcp-config "
                                         "--mcp-config '/r/t.tools' --append-system-prompt-file "
                                         "'/r/t.system' --output-format"),
            std::string::npos);
}

struct Poll {
  std::string lines, exit, alive, error;
};

Poll split(const Json& answer) {
  std::string text = answer.at("stdout");
  Poll p;
  std::string* parts[] = {&p.lines, &p.exit, &p.alive, &p.error};
  std::size_t start = 0;
  for (int k = 0; k < 4; ++k) {
    auto rs = k < 3 ? text.find('\x1e', start) : std::string::npos;
    *parts[k] = text.substr(start, rs == std::string::npos ? std::string::npos : rs - start);
    if (rs == std::string::npos) break;
    start = rs + 1;
  }
  return p;
}

class CodingAgentTest : public testing::AgentHome {
 protected:
  Json start(Json args) { return runs_.start(ctx_, args); }
  Poll poll(const std::string& base, Json line = Json()) {
    Json args{{"base", base}};
    if (!line.is_null()) args["line"] = line;
    return split(runs_.poll(ctx_, args));
  }
  // Polls until the turn is no longer alive.
  Poll finish(const std::string& base) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Poll p = poll(base);
    while (p.alive == "alive" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      p = poll(base);
    }
    return p;
  }
  std::string calls() { return read(home_ / "claude-calls.log"); }
  long call_count() {
    std::string log = calls();
    return std::count(log.begin(), log.end(), '\n');
  }

  CodingAgentRuns runs_;
};

TEST_F(CodingAgentTest, StartPollUntilExitAndAfter) {
  Json started = start({{"base", "teams/alpha/turn-7.b"},
                        {"session", "ab12-ZZ-34"},
                        {"flags", "--model opus --allowedTools Bash(git) ;rm"},
                        {"prompt", "lines 3\nstderr it w\xC3\xA9nt wrong\nsleep 0.4\nexit 7\n"}});
  EXPECT_EQ(started, Json({{"exitCode", 0}}));
  EXPECT_EQ(read(run_folder() / "turn-7b.prompt"),
            "lines 3\nstderr it w\xC3\xA9nt wrong\nsleep 0.4\nexit 7\n");
  EXPECT_FALSE(fs::exists(run_folder() / "turn-7b.tools"));

  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Poll running = poll("turn-7b");
  EXPECT_EQ(running.alive, "alive");
  EXPECT_EQ(running.exit, "");

  Poll done = finish("turn-7b");
  EXPECT_EQ(done.alive, "");
  EXPECT_EQ(done.exit, "7");
  EXPECT_EQ(done.lines,
            "{\"type\":\"stream_event\",\"n\":1}\n{\"type\":\"stream_event\",\"n\":2}\n"
            "{\"type\":\"stream_event\",\"n\":3}\n");
  EXPECT_EQ(done.error, "it w\xC3\xA9nt wrong\n");
  EXPECT_EQ(read(run_folder() / "turn-7b.exit"), "7");
  EXPECT_EQ(poll("turn-7b").exit, "7");  // later polls still show it

  EXPECT_EQ(calls(),
            "-p --session-id ab12--34 --model opus --allowedTools --strict-mcp-config "
            "--output-format stream-json --verbose --include-partial-messages "
            "--dangerously-skip-permissions\n");
  // A second start of the same name answers at once and starts nothing.
  EXPECT_EQ(start({{"base", "turn-7b"}, {"prompt", "lines 1"}}), Json({{"exitCode", 0}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(call_count(), 1);
}

TEST_F(CodingAgentTest, ToolsResumeAndTheWorkFolder) {
  write(home_ / ".claude" / "projects" / "-work-site" / "0f0f-1.jsonl", "{}\n");
  Json started = start({{"base", "t1"},
                        {"session", "0f0f-1"},
                        {"prompt", "lines 1"},
                        {"tools", {{"config", "{\"mcpServers\":{}}"}, {"system", "Be brief."}}}});
  EXPECT_EQ(started, Json({{"exitCode", 0}}));
  finish("t1");
  EXPECT_EQ(read(run_folder() / "t1.tools"), "{\"mcpServers\":{}}");
  EXPECT_EQ(read(run_folder() / "t1.system"), "Be brief.");
  EXPECT_EQ(calls(), "-p --resume 0f0f-1 --strict-mcp-config --mcp-config " +
                         (run_folder() / "t1.tools").string() + " --append-system-prompt-file " +
                         (run_folder() / "t1.system").string() +
                         " --output-format stream-json --verbose --include-partial-messages "
                         "--dangerously-skip-permissions\n");
  // A session without a transcript is a new one.
  start({{"base", "t2"}, {"session", "beef"}, {"prompt", "lines 1"}});
  finish("t2");
  EXPECT_NE(calls().find("-p --session-id beef "), std::string::npos);
}

TEST_F(CodingAgentTest, RunFilesAreThePersonsAlone) {
  const mode_t before = ::umask(022);
  start({{"base", "t1"},
         {"prompt", "lines 1\nstderr oops\nexit 3"},
         {"tools", {{"config", "{}"}, {"system", "Be brief."}}}});
  EXPECT_EQ(finish("t1").exit, "3");
  ::umask(before);
  auto mode = [](const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  EXPECT_EQ(mode(run_folder().parent_path()), 0700u);
  EXPECT_EQ(mode(run_folder()), 0700u);
  for (const char* ext : {"prompt", "tools", "system", "jsonl", "err", "exit"}) {
    EXPECT_EQ(mode(run_folder() / (std::string("t1.") + ext)), 0600u) << ext;
  }
  // A run folder made earlier with looser rights is made private at the next start.
  fs::permissions(run_folder(), fs::perms(0755));
  start({{"base", "t2"}, {"prompt", "lines 1"}});
  finish("t2");
  EXPECT_EQ(mode(run_folder()), 0700u);
}

TEST_F(CodingAgentTest, PollWindows) {
  start({{"base", "long"}, {"prompt", "lines 450"}});
  Poll first = finish("long");
  auto count = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  auto first_line = [](const std::string& s) { return s.substr(0, s.find('\n')); };
  EXPECT_EQ(count(first.lines), 200);
  EXPECT_EQ(first_line(first.lines), "{\"type\":\"stream_event\",\"n\":1}");
  Poll later = poll("long", 201);
  EXPECT_EQ(count(later.lines), 200);
  EXPECT_EQ(first_line(later.lines), "{\"type\":\"stream_event\",\"n\":201}");
  EXPECT_EQ(count(poll("long", 401).lines), 50);
  EXPECT_EQ(poll("long", 451).lines, "");
  EXPECT_EQ(first_line(poll("long", 3).lines), "{\"type\":\"stream_event\",\"n\":3}");
  for (Json from : {Json(1), Json(0), Json(-5), Json("3"), Json(2.5)}) {
    EXPECT_EQ(poll("long", from).lines, first.lines) << from.dump();
  }
  // The last piece may lack its line feed; a file that is not UTF-8 reads as empty.
  write(run_folder() / "raw.jsonl", "a\nb");
  EXPECT_EQ(poll("raw").lines, "a\nb");
  EXPECT_EQ(poll("raw", 2).lines, "b");
  write(run_folder() / "bad.jsonl", "ok\n\xff\n");
  EXPECT_EQ(poll("bad").lines, "");
  // Only the first 600 bytes of the error output, made text.
  write(run_folder() / "bad.err", std::string(599, 'e') + "\xC3\xA9tail");
  EXPECT_EQ(poll("bad").error, std::string(599, 'e') + "\xEF\xBF\xBD");
  // A name that never ran: all parts empty.
  Poll none = poll("nothing-here");
  EXPECT_EQ(none.lines + none.exit + none.alive + none.error, "");
}

bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

TEST_F(CodingAgentTest, StopEndsTheWholeTurn) {
  start({{"base", "s"}, {"prompt", "spawn\nlines 1\nsleep 300"}});
  int grandchild = 0;
  for (int i = 0; i < 250 && !grandchild; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream(home_ / "grandchild.pid") >> grandchild;
  }
  ASSERT_TRUE(alive(grandchild));
  EXPECT_EQ(poll("s").alive, "alive");
  EXPECT_EQ(runs_.stop(ctx_, {{"base", "s"}}), Json({{"ok", true}}));
  EXPECT_FALSE(alive(grandchild));
  Poll after = poll("s");
  EXPECT_EQ(after.alive, "");
  EXPECT_EQ(after.exit, "");  // stopped, not finished
  EXPECT_EQ(runs_.stop(ctx_, {{"base", "never-ran"}}), Json({{"ok", true}}));
  EXPECT_EQ(runs_.stop(ctx_, Json::object()), Json({{"ok", true}}));
}

TEST_F(CodingAgentTest, QuickRepeatedStartsStartOneTurn) {
  std::vector<std::thread> starters;
  std::vector<Json> answers(6);
  for (int i = 0; i < 6; ++i) {
    starters.emplace_back([&, i] {
      answers[i] = start({{"base", "race"}, {"prompt", "sleep 1"}});
    });
  }
  for (auto& t : starters) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, Json({{"exitCode", 0}}));
  finish("race");
  EXPECT_EQ(call_count(), 1) << calls();
}

TEST_F(CodingAgentTest, OldRunFilesAreCleanedButNotBeforeTheCheck) {
  auto age = [](const fs::path& file, std::chrono::hours by) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - by);
  };
  write(run_folder() / "old.jsonl", "{}\n");
  write(run_folder() / "old.prompt", "x");
  write(run_folder() / "fresh.jsonl", "{}\n");
  write(run_folder() / "future.jsonl", "{}\n");
  fs::create_directories(run_folder() / "keep-folder");
  age(run_folder() / "old.jsonl", std::chrono::hours(48));
  age(run_folder() / "old.prompt", std::chrono::hours(25));
  age(run_folder() / "fresh.jsonl", std::chrono::hours(23));
  age(run_folder() / "future.jsonl", std::chrono::hours(-48));
  age(run_folder() / "keep-folder", std::chrono::hours(48));

  // Its output file exists (two days old): nothing starts and nothing is cleaned.
  EXPECT_EQ(start({{"base", "old"}, {"prompt", "lines 1"}}), Json({{"exitCode", 0}}));
  EXPECT_TRUE(fs::exists(run_folder() / "old.prompt"));
  EXPECT_EQ(calls(), "");

  EXPECT_EQ(start({{"base", "new"}, {"prompt", "lines 1"}}), Json({{"exitCode", 0}}));
  finish("new");
  EXPECT_FALSE(fs::exists(run_folder() / "old.jsonl"));
  EXPECT_FALSE(fs::exists(run_folder() / "old.prompt"));
  EXPECT_TRUE(fs::exists(run_folder() / "fresh.jsonl"));
  EXPECT_TRUE(fs::exists(run_folder() / "future.jsonl"));
  EXPECT_TRUE(fs::is_directory(run_folder() / "keep-folder"));
}

TEST_F(CodingAgentTest, StartFailures) {
  EXPECT_EQ(start({{"base", "x/"}}), Json({{"error", "That turn has no name."}}));
  ctx_.bash_candidates = {home_ / "no-bash"};
  Json no_bash = start({{"base", "b"}});
  EXPECT_EQ(no_bash["exitCode"], 1);
  EXPECT_EQ(no_bash["error"].get<std::string>().rfind("Git for Windows is not installed", 0), 0u);
  // A work folder that is a file: bash cannot start there.
  write(home_ / "file", "");
  ctx_.bash_candidates = {"/bin/bash"};
  ctx_.settings = [] { return ToolSettings{}; };
  ctx_.profile_folder = [this]() -> std::optional<fs::path> { return home_ / "file"; };
  Json no_start = start({{"base", "c"}});
  EXPECT_EQ(no_start, Json({{"error", "Not a directory (os error 20)"}, {"exitCode", 1}}));
  // Neither failure left an entry behind: the names can start later.
  ctx_.profile_folder = [this]() -> std::optional<fs::path> { return home_; };
  EXPECT_EQ(start({{"base", "c"}, {"prompt", "lines 1"}}), Json({{"exitCode", 0}}));
  EXPECT_EQ(finish("c").exit, "0");
}

// The factory's tools are what the dispatcher runs by name.
TEST_F(CodingAgentTest, DispatcherReachesEveryAgentTool) {
  AgentToolsOptions options;
  options.capture = std::make_unique<testing::FakeScreen>(0, 0, 640, 360);
  int shielded = 0;
  options.shield = [&](const std::function<void()>& copy) {
    ++shielded;
    copy();
  };
  options.powershell_programs = {VELQ_FAKE_PWSH};
  ctx_.agent = make_agent_tools(std::move(options));

  Json shot = pc_dispatch(ctx_, "screenshot", Json());
  EXPECT_EQ(shot["width"], 640);
  EXPECT_EQ(shielded, 1);
  EXPECT_EQ(pc_dispatch(ctx_, "powershell", {{"script", "echo hi"}})["stdout"], "hi\n");
  EXPECT_EQ(pc_dispatch(ctx_, "claude", Json::object()),
            Json({{"stdout", "{\"loggedIn\": false}\n"}}));
  EXPECT_EQ(pc_dispatch(ctx_, "claudeStart", {{"base", "d"}, {"prompt", "lines 2"}}),
            Json({{"exitCode", 0}}));
  finish("d");
  EXPECT_EQ(split(pc_dispatch(ctx_, "claudePoll", {{"base", "d"}, {"line", 2}})).lines,
            "{\"type\":\"stream_event\",\"n\":2}\n");
  EXPECT_EQ(pc_dispatch(ctx_, "claudeStop", {{"base", "d"}}), Json({{"ok", true}}));
}

}  // namespace
}  // namespace velq::tools
