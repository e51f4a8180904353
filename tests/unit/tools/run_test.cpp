#include "tools/run.h"

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>

#include "build_settings.h"
#include "tool_test_support.h"
#include "platform/process.h"
#include "tools/dispatch.h"

namespace velq::tools {
namespace {

using testing::TempDir;
using Clock = std::chrono::steady_clock;

struct RunTest : ::testing::Test {
  RunTest() {
    ::unsetenv("CLAUDE_CODE_GIT_BASH_PATH");
    // The login shell reads the start-up files of an empty home, not this machine's.
    if (const char* old = ::getenv("HOME")) saved_home = old;
    ::setenv("HOME", home.path().c_str(), 1);
    testing::point_at(ctx, work.path(), profile.path());
  }
  ~RunTest() override {
    ::unsetenv("CLAUDE_CODE_GIT_BASH_PATH");
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1); else ::unsetenv("HOME");
  }

  Json run(Json args) { return pc_dispatch(ctx, "run", args); }

  TempDir work, profile, home;
  std::optional<std::string> saved_home;
  ToolContext ctx;
};

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(RunTimeLimit, IntegersAreHeldToTheRangeAndEverythingElseIs120) {
  struct Case {
    Json timeout;
    int limit;
  };
  const Case cases[] = {
      {Json(0), 1},        {Json(1), 1},          {Json(30), 30},           {Json(86400), 86400},
      {Json(100000), 86400}, {Json(-5), 120},     {Json(2.5), 120},         {Json(30.0), 120},
      {Json("30"), 120},   {Json(), 120},         {Json::parse("7"), 7},    {Json(true), 120},
  };
  for (const auto& c : cases) EXPECT_EQ(read_time_limit(&c.timeout), c.limit) << c.timeout.dump();
  EXPECT_EQ(read_time_limit(nullptr), 120);
}

TEST_F(RunTest, ExitCodesOutputAndTheWorkFolder) {
  Json ok = run({{"command", "echo out; echo err >&2; pwd"}});
  EXPECT_EQ(ok["exitCode"], 0);
  EXPECT_EQ(ok["stdout"], "out\n" + work.path().string() + "\n");
  EXPECT_EQ(ok["stderr"], "err\n");
  EXPECT_FALSE(ok.contains("error"));
  EXPECT_TRUE(ok["ranMs"].is_number_integer());

  Json three = run({{"command", "exit 3"}});
  EXPECT_EQ(three["exitCode"], 3);
  EXPECT_FALSE(three.contains("error"));

  EXPECT_EQ(run({{"command", "kill -SEGV $$"}})["exitCode"], 128 + SIGSEGV);

  Json alias = run({{"command", "echo /workspace/src"}});
  EXPECT_EQ(alias["stdout"], work.path().string() + "/src\n");
}

TEST_F(RunTest, MissingArgumentsRunTheEmptyCommand) {
  for (const Json& args : {Json(), Json::object(), Json{{"command", 5}}}) {
    Json answer = run(args);
    EXPECT_EQ(answer["exitCode"], 0) << args.dump();
    EXPECT_EQ(answer["stdout"], "") << args.dump();
    EXPECT_FALSE(answer.contains("error"));
  }
}

TEST_F(RunTest, EnvironmentAdditions) {
  Json answer = run({{"command", "printf '%s|%s|%s|%s' \"$A\" \"${B-unset}\" \"$CHERE_INVOKING\" \"$C\""},
                     {"env", {{"A", "x"}, {"B", 5}, {"C", "y z"}}}});
  EXPECT_EQ(answer["stdout"], "x||1|y z");
  Json overridden = run({{"command", "printf %s \"$CHERE_INVOKING\""}, {"env", {{"CHERE_INVOKING", "0"}}}});
  EXPECT_EQ(overridden["stdout"], "0");
  Json ignored = run({{"command", "printf %s \"${A-unset}\""}, {"env", Json::array({"A"})}});
  EXPECT_EQ(ignored["stdout"], "unset");
}

TEST_F(RunTest, TheTimeLimitStopsTheWholeTree) {
  const auto start = Clock::now();
  Json answer = run({{"command",
                      "echo before; sleep 300 & echo $!; setsid sleep 301 & echo $!; sleep 30"},
                     {"timeout", 3}});  // room for a slow login shell on a loaded machine
  EXPECT_LT(ms_since(start), 8000);
  EXPECT_EQ(answer["exitCode"], 124);
  EXPECT_EQ(answer["error"],
            "That command was still running after 3s and was stopped. Raise timeout_seconds, or "
            "start it in the background and poll for the result.");
  EXPECT_GE(answer["ranMs"].get<long long>(), 3000);
  std::istringstream lines(answer["stdout"].get<std::string>());
  std::string first;
  lines >> first;
  EXPECT_EQ(first, "before");
  int count = 0;
  for (int pid; lines >> pid; ++count) {
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "still there: " << pid;
  }
  EXPECT_EQ(count, 2);
}

// Nothing a command started is left behind the limit: a grandchild that double-forked into a
// session of its own, one that cleared its environment, and one that keeps forking and ending
// its parent (for 30 s at most).
TEST_F(RunTest, TheTimeLimitEndsWhatLeavesTheTree) {
  const std::string tag = std::to_string(::getpid());
  const std::string commands[] = {
      "(setsid sleep 337." + tag + " &); sleep 60",
      "(setsid env -i /bin/sleep 337." + tag + " &); sleep 60",
      "setsid bash -c 'hop() { [ $SECONDS -lt 30 ] || exit; (hop) & exit 0; }; hop' 337." + tag +
          " & sleep 60",
  };
  const auto left = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      for (const auto& arg : platform::process_arguments(std::stoi(name))) count += arg == "337." + tag;
    }
    return count;
  };
  for (const auto& command : commands) {
    Json answer = run({{"command", command}, {"timeout", 1}});
    EXPECT_EQ(answer["exitCode"], 124) << command;
    // A process that keeps changing its pid is seen in one of several whole scans.
    int seen = 0;
    for (int scan = 0; scan < 5; ++scan) seen += left();
    EXPECT_EQ(seen, 0) << command;
  }
}

TEST_F(RunTest, OutputIsCutAtTheLimitAndACutCharacterBecomesOneReplacement) {
  Json big = run({{"command", "head -c 30000000 /dev/zero | tr '\\0' a"}});
  EXPECT_EQ(big["stdout"].get<std::string>().size(), kOutputLimit);
  EXPECT_EQ(big["exitCode"], 0);

  Json split = run({{"command", "head -c 1999999 /dev/zero | tr '\\0' a; printf '\\xc3\\xa9tail'"}});
  const std::string text = split["stdout"];
  ASSERT_EQ(text.size(), 1999999u + 3u);
  EXPECT_EQ(text.substr(1999999), "\xEF\xBF\xBD");

  Json whole = run({{"command", "head -c 1999998 /dev/zero | tr '\\0' a; printf '\\xc3\\xa9tail'"}});
  EXPECT_EQ(whole["stdout"].get<std::string>().substr(1999998), "\xC3\xA9");

  Json invalid = run({{"command", "printf 'a\\xffb' >&2"}});
  EXPECT_EQ(invalid["stderr"], "a\xEF\xBF\xBD" "b");
}

TEST_F(RunTest, ABackgroundProcessHoldingTheOutputDelaysTheAnswerByTheGraceOnly) {
  const auto start = Clock::now();
  Json answer = run({{"command", "sleep 5 & echo shell done"}});
  const auto took = ms_since(start);
  EXPECT_EQ(answer["stdout"], "shell done\n");
  EXPECT_EQ(answer["exitCode"], 0);
  EXPECT_GE(took, 600);
  EXPECT_LT(took, 3500);
}

TEST_F(RunTest, InputEndsAtOnceAndTwoRunsDoNotWaitForEachOther) {
  Json cat = run({{"command", "cat"}, {"timeout", 5}});
  EXPECT_EQ(cat["exitCode"], 0);
  EXPECT_EQ(cat["stdout"], "");

  const auto start = Clock::now();
  auto a = std::async(std::launch::async, [&] { return run({{"command", "sleep 2; echo a"}}); });
  auto b = std::async(std::launch::async, [&] { return run({{"command", "sleep 2; echo b"}}); });
  EXPECT_EQ(a.get()["stdout"], "a\n");
  EXPECT_EQ(b.get()["stdout"], "b\n");
  EXPECT_LT(ms_since(start), 3900);  // one after the other would take more than 4 s
}

TEST_F(RunTest, AReadDoesNotWaitBehindALongRun) {
  work.write("note.txt", "hello");
  std::promise<Json> ran;
  pc_dispatch_detached(ctx, "run", Json{{"command", "sleep 3; echo late"}},
                       [&](Json answer) { ran.set_value(std::move(answer)); });
  const auto start = Clock::now();
  EXPECT_EQ(pc_dispatch(ctx, "read", Json{{"path", "/workspace/note.txt"}})["text"], "hello");
  EXPECT_LT(ms_since(start), 1000);
  EXPECT_EQ(ran.get_future().get()["stdout"], "late\n");
}

TEST_F(RunTest, InputIsWrittenWhileTheChildFillsItsOutput) {
  // The child writes far more than a pipe holds before it reads anything.
  auto spec = bash_command(ctx, "head -c 3000000 /dev/zero; wc -c");
  ASSERT_TRUE(spec);
  auto output = run_with_timeout(*spec, std::string(1'000'000, 'x'), Json(), 20);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_FALSE(output->stopped);
  EXPECT_EQ(output->stdout_text.size(), kOutputKept);
}

TEST_F(RunTest, GitBashLookup) {
  const std::string missing_sentence =
      std::string("Git for Windows is not installed on this PC, so there is no shell to run in. "
                  "Install it from ") +
      build::kGitWebsite + ".";
  ctx.bash_candidates = {work / "no-bash", work / "still-no-bash"};
  Json missing = run({{"command", "echo hi"}});
  EXPECT_EQ(missing, Json({{"error", missing_sentence}, {"exitCode", 1}, {"stderr", ""}, {"stdout", ""}}));

  ::setenv("CLAUDE_CODE_GIT_BASH_PATH", (work / "nothing-here").c_str(), 1);
  EXPECT_EQ(run({{"command", "echo hi"}})["error"], missing_sentence);

  ::setenv("CLAUDE_CODE_GIT_BASH_PATH", "/bin/bash", 1);
  EXPECT_EQ(run({{"command", "echo hi"}})["stdout"], "hi\n");

  ::unsetenv("CLAUDE_CODE_GIT_BASH_PATH");
  ctx.bash_candidates = {work / "no-bash", "/bin/bash"};
  EXPECT_EQ(run({{"command", "echo hi"}})["stdout"], "hi\n");
}

TEST_F(RunTest, AWorkFolderThatCannotBeEnteredIsTheStartError) {
  ctx.profile_folder = [this]() -> std::optional<std::filesystem::path> { return work / "gone"; };
  testing::point_at(ctx, work / "also-gone", work / "gone");
  Json answer = run({{"command", "echo hi"}});
  EXPECT_EQ(answer, Json({{"error", "No such file or directory (os error 2)"}, {"exitCode", 1},
                          {"stderr", ""}, {"stdout", ""}}));
}

}  // namespace
}  // namespace velq::tools
