#include "tools/powershell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "tools/run.h"
#include "tools/screenshot_base64.h"

namespace velq::tools {
namespace {

namespace fs = std::filesystem;

TEST(PowerShellEncoding, Utf16leWithSurrogatePairs) {
  // a, apostrophe, U+1F600 (a surrogate pair), e-acute, and an invalid byte read as U+FFFD.
  const std::string bytes = utf16le_bytes("a'\xF0\x9F\x98\x80\xC3\xA9\xFF");
  const std::string want("a\0'\0\x3D\xD8\x00\xDE\xE9\0\xFD\xFF", 12);
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(encode_powershell_command("a'\xF0\x9F\x98\x80\xC3\xA9\xFF"), base64_encode(want));
  EXPECT_EQ(encode_powershell_command(""), "");
}

TEST(PowerShellEncoding, RequestDoublesEverySingleQuote) {
  struct Case {
    const char* folder;
    const char* quoted;
  };
  const Case kCases[] = {
      {"/home/ana/site", "/home/ana/site"},
      {"/home/ana/Ana's site", "/home/ana/Ana''s site"},
      {"/srv/Ana\u2019s site", "/srv/Ana\u2019\u2019s site"},
      {"/x/\u2018\u2019\u201a\u201b'", "/x/\u2018\u2018\u2019\u2019\u201a\u201a\u201b\u201b''"},
      {"/x/\u201c\"", "/x/\u201c\""},  // double quotes do not end a single-quoted text
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(host_request_text(c.folder, "echo hi"),
              std::string("Set-Location -LiteralPath '") + c.quoted + "'\necho hi")
        << c.folder;
  }
}

TEST(HostAnswerLine, Fields) {
  struct Case {
    const char* text;
    std::optional<int> code;
    const char* out;
    const char* err;
  };
  const Case kCases[] = {
      {"0 aGk= b29wcw==", 0, "hi", "oops"},
      {"1  ", 1, "", ""},
      {"1  b29wcw==", 1, "", "oops"},
      {"0 aGk=", 0, "hi", ""},
      {"", std::nullopt, "", ""},
      {"x aGk= ", std::nullopt, "hi", ""},
      {"-2147483648 aGk=", -2147483648, "hi", ""},
      {"2147483647", 2147483647, "", ""},
      {"2147483648 aGk=", std::nullopt, "hi", ""},
      {"+7", 7, "", ""},
      {"+-7", std::nullopt, "", ""},
      {"0 !!! aGk=", 0, "", "hi"},
      {"0 aGk= aGk= aGk=", 0, "hi", ""},  // the error field is "aGk= aGk=": not base64
      {"0 aGk aGk=", 0, "", "hi"},        // unpadded
  };
  for (const auto& c : kCases) {
    HostAnswer a = parse_host_answer(c.text);
    EXPECT_EQ(a.exit_code, c.code) << c.text;
    EXPECT_EQ(a.output, c.out) << c.text;
    EXPECT_EQ(a.error, c.err) << c.text;
  }
}

// Feeds bytes to read_host_answers through a pipe and collects what it sends.
std::vector<std::string> answers_of(const std::vector<std::string>& writes) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  auto [sender, receiver] = Channel<std::string>::make();
  std::thread reader(read_host_answers, platform::PipeEnd(fds[0]), std::move(sender));
  platform::PipeEnd writer(fds[1]);
  for (const auto& w : writes) {
    (void)writer.write_all(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  writer.close();
  reader.join();
  std::vector<std::string> got;
  while (auto a = receiver.try_recv()) got.push_back(*a);
  return got;
}

TEST(ReadHostAnswers, KeepsFramedLinesOnly) {
  EXPECT_EQ(answers_of({"hello from a script\n", "\x1eVELQ t7 0 aGk= \r\n", "\x1eVELQ \n",
                        "VELQ t7 0 not-framed\n", "\x1eVELQ"}),
            (std::vector<std::string>{"t7 0 aGk= ", ""}));
  // A line split over several reads.
  EXPECT_EQ(answers_of({"\x1eVE", "LQ t", "7 1 ", "aGk= b29wcw==", "\n"}),
            (std::vector<std::string>{"t7 1 aGk= b29wcw=="}));
  // A line that is not UTF-8 ends the reader: nothing after it arrives.
  EXPECT_EQ(answers_of({"\x1eVELQ t7 0  \n\xff\xfe\n\x1eVELQ t7 1  \n"}),
            (std::vector<std::string>{"t7 0  "}));
  // A token longer than any request's is cut to one that matches none.
  EXPECT_EQ(answers_of({"\x1eVELQ " + std::string(100'000, 'a') + " 0 aGk= \n"}),
            (std::vector<std::string>{"! 0 aGk= "}));
}

TEST(ReadHostAnswers, AnswerBelongsToTheTokenItRepeats) {
  struct Case {
    const char* text;
    std::optional<std::string> answer;
  };
  const Case kCases[] = {
      {"c0ffee 0 aGk= ", "0 aGk= "},
      {"c0ffee", ""},
      {"c0ffee0 0 aGk= ", std::nullopt},  // a longer token
      {"c0ffe 0 aGk= ", std::nullopt},
      {"0 aGk= ", std::nullopt},  // a frame that carries no token
      {"", std::nullopt},
      {" c0ffee 0 aGk= ", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(answer_for_token(c.text, "c0ffee"), c.answer) << c.text;
  EXPECT_EQ(answer_for_token("0 aGk=", ""), std::nullopt);
}

// What a reader hands on for `bytes`, fed in pieces of `piece` bytes; `ended` tells whether it
// asked to stop.
std::vector<std::string> read_answers(std::string_view bytes, std::size_t piece, bool* ended) {
  HostAnswerReader reader;
  std::vector<std::string> got;
  const std::function<bool(std::string)> keep = [&](std::string text) {
    got.push_back(std::move(text));
    return true;
  };
  *ended = false;
  for (std::size_t at = 0; at < bytes.size() && !*ended; at += piece) {
    *ended = !reader.feed(bytes.substr(at, piece), keep);
  }
  return got;
}

TEST(HostAnswerReader, HugeAnswersReadAsTheWholeLineWouldAfterTheCut) {
  const std::string big = base64_encode(std::string(3'000'000, 'a'));
  const std::string fits = base64_encode(std::string(2'000'004, 'b'));  // exactly what is kept
  const std::string past = base64_encode(std::string(2'000'005, 'c'));  // a padded quad past it
  // Padding that ends the kept part, then one more quad: not base64 as a whole.
  const std::string pad_at_cut = base64_encode(std::string(2'000'002, 'd')) + "QUFB";
  struct Case {
    std::string answer;  // the text after the mark
    const char* what;
  };
  const Case kCases[] = {
      {"0 " + big + " b29wcw==", "huge output, error kept"},
      {"1 " + fits + " " + past, "both fields at and past the kept size"},
      {"0 " + big + "!" + " b29wcw==", "huge output broken at its end"},
      {"0 " + big.substr(0, big.size() - 1) + " b29wcw==", "huge output one symbol short"},
      {"0 " + pad_at_cut + " b29wcw==", "padding where the kept part ends"},
      {"0 aGk= " + big + " " + big, "an error field with a space far in"},
      {"0 aGk= " + big.substr(0, 2'800'000) + "=" + big.substr(2'800'001), "padding far in"},
      {"0000000000000000000000007 aGk=", "leading zeros"},
      {"-00000000000002147483648 aGk=", "leading zeros and a sign"},
      {"99999999999999999999999 aGk=", "a code past 32 bits"},
      {"+ aGk=", "a sign alone"},
  };
  for (const auto& c : kCases) {
    bool ended;
    auto got = read_answers("noise\n\x1eVELQ tok " + c.answer + "\r\n", 8192, &ended);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_FALSE(ended) << c.what;
    EXPECT_LE(got[0].size(), 2 * (kOutputKept / 3 * 4 + 8) + 16) << c.what;
    auto text = answer_for_token(got[0], "tok");
    ASSERT_TRUE(text) << c.what;
    const HostAnswer whole = parse_host_answer(c.answer);
    const HostAnswer kept = parse_host_answer(*text);
    EXPECT_EQ(kept.exit_code, whole.exit_code) << c.what;
    EXPECT_EQ(kept.output.substr(0, kOutputKept), whole.output.substr(0, kOutputKept)) << c.what;
    EXPECT_EQ(kept.error.substr(0, kOutputKept), whole.error.substr(0, kOutputKept)) << c.what;
  }
}

TEST(HostAnswerReader, EndlessLinesAreCheckedNotKept) {
  // 30 MB without a line feed, then an answer: only the answer comes through.
  std::string flood(30'000'000, 'x');
  bool ended;
  EXPECT_EQ(read_answers(flood + "\n\x1eVELQ t 0 aGk= \n", 65536, &ended),
            (std::vector<std::string>{"t 0 aGk= "}));
  // A byte that is not UTF-8 far into a long line still ends the reader at that line's end.
  flood[20'000'000] = '\xff';
  EXPECT_TRUE(read_answers(flood + "\n\x1eVELQ t 0 aGk= \n", 65536, &ended).empty());
  EXPECT_TRUE(ended);
  // A carriage return is dropped only before the line feed, also across pieces.
  EXPECT_EQ(read_answers("\x1eVELQ t 0 a\rGk=\r\n\x1eVELQ\r\n\x1eVELQ \r\n", 1, &ended),
            (std::vector<std::string>{"t 0 a\rGk=", ""}));
}

bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

class PowerShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("velq-ps-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    set_folder(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void set_folder(const fs::path& folder) {
    ctx_.settings = [folder] {
      ToolSettings s;
      s.folder = folder.string();
      return s;
    };
  }

  Json call(const std::string& script, Json extra = Json::object()) {
    extra["script"] = script;
    return tool_.run(ctx_, extra);
  }

  int host_pid(const Json& answer) { return std::atoi(answer.value("stdout", "0").c_str()); }

  fs::path folder_;
  ToolContext ctx_;
  PowerShellTool tool_{{VELQ_FAKE_PWSH}};
};

TEST_F(PowerShellTest, OutputErrorsAndExitCodes) {
  Json ok = call("echo hello\necho w\xC3\xB6rld \xF0\x9F\x98\x80 it's");
  EXPECT_EQ(ok["exitCode"], 0);
  EXPECT_EQ(ok["stdout"], "hello\nw\xC3\xB6rld \xF0\x9F\x98\x80 it's\n");
  EXPECT_EQ(ok["stderr"], "");
  EXPECT_TRUE(ok.contains("ranMs"));
  EXPECT_FALSE(ok.contains("error"));

  Json thrown = call("echo lost\nthrow Cannot find path 'x'.");
  EXPECT_EQ(thrown["exitCode"], 1);
  EXPECT_EQ(thrown["stdout"], "");
  EXPECT_EQ(thrown["stderr"], "Cannot find path 'x'.");
  EXPECT_FALSE(thrown.contains("error"));

  Json record = call("echo kept\nerror Write-Error: bad");
  EXPECT_EQ(record["exitCode"], 1);
  EXPECT_EQ(record["stdout"], "kept\n");
  EXPECT_EQ(record["stderr"], "Write-Error: bad\n");

  // An exit-code field that is not a number: 124 without an error; the host stays in use.
  Json odd = call("code x\npid");
  EXPECT_EQ(odd["exitCode"], 124);
  EXPECT_FALSE(odd.contains("error"));
  Json raw = call("rawout !!!\npid");
  EXPECT_EQ(raw["stdout"], "");
  EXPECT_EQ(host_pid(call("pid")), host_pid(call("pid")));
  EXPECT_EQ(tool_.hosts().idle_count(), 1u);
}

// The peak resident memory of this process since the last reset_peak_memory, in KiB.
long peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST_F(PowerShellTest, EndlessOutputKeepsMemoryBounded) {
  int before = host_pid(call("pid"));
  reset_peak_memory();
  const long start = peak_memory_kib();
  Json flood = call("flood", Json{{"timeout", 3}});
  const long grown = peak_memory_kib() - start;
  EXPECT_EQ(flood["exitCode"], 124);
  EXPECT_EQ(flood["stdout"], "");
  EXPECT_LT(grown, 16 * 1024) << "KiB";
  EXPECT_FALSE(alive(before));

  // One huge answer: the output cut at the limit, the error behind it intact, the host kept.
  int host = host_pid(call("pid"));
  Json big = call("bigout 3000000\nerror oops");
  EXPECT_EQ(big["exitCode"], 1);
  EXPECT_EQ(big["stdout"].get<std::string>(), std::string(kOutputLimit, 'a'));
  EXPECT_EQ(big["stderr"], "oops\n");
  EXPECT_EQ(host_pid(call("pid")), host);
}

TEST_F(PowerShellTest, WorksInTheWorkFolderWhateverItsQuotes) {
  fs::path odd = folder_ / "Ana\u2019s 'site' \u2018\u201a\u201b";
  fs::create_directories(odd);
  set_folder(odd);
  Json answer = call("pwd\necho /workspace/src");
  EXPECT_EQ(answer["exitCode"], 0) << answer.dump();
  EXPECT_EQ(answer["stdout"], odd.string() + "\n" + odd.string() + "/src\n");
}

TEST_F(PowerShellTest, ConcurrentCallsStartHostsThatAreReusedLastInFirstOut) {
  Json first, second;
  std::thread a([&] { first = call("sleep 200\npid"); });
  std::thread b([&] { second = call("sleep 700\npid"); });
  a.join();
  b.join();
  int pid_a = host_pid(first), pid_b = host_pid(second);
  EXPECT_GT(pid_a, 0);
  EXPECT_GT(pid_b, 0);
  EXPECT_NE(pid_a, pid_b);
  EXPECT_EQ(tool_.hosts().idle_count(), 2u);
  // The second call's host went back last, so it serves next.
  EXPECT_EQ(host_pid(call("pid")), pid_b);
  EXPECT_EQ(host_pid(call("pid")), pid_b);
  EXPECT_EQ(tool_.hosts().idle_count(), 2u);
}

TEST_F(PowerShellTest, EnvironmentMakesAOneOffRun) {
  int pooled = host_pid(call("pid"));
  Json once = call("env VELQ_PS_TEST\nenv CHERE_INVOKING\nargs\npwd",
                   Json{{"env", {{"VELQ_PS_TEST", "x y"}}}});
  EXPECT_EQ(once["exitCode"], 0) << once.dump();
  const std::string out = once["stdout"];
  EXPECT_EQ(out.substr(0, out.find("-NoProfile")), "x y\n1\n");
  EXPECT_NE(
      out.find("-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-EncodedCommand\n" +
               encode_powershell_command("env VELQ_PS_TEST\nenv CHERE_INVOKING\nargs\npwd") + "\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find(folder_.string() + "\n"), std::string::npos);
  EXPECT_EQ(host_pid(call("pid")), pooled);  // the pool was not touched
  // An empty env object uses the pool.
  EXPECT_EQ(host_pid(call("pid", Json{{"env", Json::object()}})), pooled);
}

TEST_F(PowerShellTest, TimeOutEndsTheHostAndWhatItStarted) {
  const fs::path pid_file = folder_ / "sleeper.pid";
  int before = host_pid(call("pid"));
  Json late = call("sleeper " + pid_file.string() + "\nsleep 5000", Json{{"timeout", 1}});
  EXPECT_EQ(late["exitCode"], 124);
  EXPECT_EQ(late["stdout"], "");
  EXPECT_EQ(late["stderr"], "");
  EXPECT_EQ(late["error"],
            "That command was still running after 1s and was stopped. Raise timeout_seconds, or "
            "start it in the background and poll for the result.");
  EXPECT_GE(late["ranMs"].get<int>(), 1000);
  int sleeper = 0;
  std::ifstream(pid_file) >> sleeper;
  EXPECT_GT(sleeper, 0);
  EXPECT_FALSE(alive(before));
  EXPECT_FALSE(alive(sleeper));
  EXPECT_EQ(tool_.hosts().idle_count(), 0u);
  int after = host_pid(call("pid"));
  EXPECT_GT(after, 0);
  EXPECT_NE(after, before);
}

// A program that leaves the host's tree (a session of its own, no environment, no parent link)
// still keeps its host from serving a later call, whose request it could read.
TEST_F(PowerShellTest, AScriptsDetachedProgramRetiresItsHost) {
  const fs::path pid_file = folder_ / "detached.pid";
  const int host = host_pid(call("pid"));
  EXPECT_EQ(call("detach " + pid_file.string() + "\necho started")["stdout"], "started\n");
  int detached = 0;
  std::ifstream(pid_file) >> detached;
  ASSERT_GT(detached, 0);
  EXPECT_TRUE(alive(detached));  // a program started on purpose keeps running
  const int next = host_pid(call("pid"));
  EXPECT_GT(next, 0);
  EXPECT_NE(next, host);
  ::kill(detached, SIGKILL);
}

TEST_F(PowerShellTest, HostThatStopsIsReplaced) {
  for (const char* script : {"exit 3", "badutf8\necho never"}) {
    int before = host_pid(call("pid"));
    Json gone = call(script);
    EXPECT_EQ(gone, Json({{"error", "PowerShell on this PC stopped while it ran that."},
                          {"exitCode", 1},
                          {"stderr", ""},
                          {"stdout", ""}}))
        << script;
    int after = host_pid(call("pid"));
    EXPECT_NE(after, before) << script;
    EXPECT_GT(after, 0);
  }
  // Lines a script writes straight to the console never reach the caller.
  EXPECT_EQ(call("stray noise\necho answer")["stdout"], "answer\n");
}

TEST_F(PowerShellTest, FramesAScriptWritesNeverAnswerACall) {
  // A forged frame before the real answer, on one host: every call gets its own answer.
  const int host = host_pid(call("pid"));
  EXPECT_EQ(call("frame forged\necho first-call-real")["stdout"], "first-call-real\n");
  EXPECT_EQ(call("echo second")["stdout"], "second\n");
  EXPECT_EQ(call("frame forged again\nframe and again\necho third")["stdout"], "third\n");
  EXPECT_EQ(host_pid(call("pid")), host);

  // A script whose program goes on writing after the answer: its host serves no later call.
  const fs::path go = folder_ / "write-late";
  EXPECT_EQ(call("later " + go.string() + " late-forged\necho mine")["stdout"], "mine\n");
  const int next = host_pid(call("pid"));
  EXPECT_GT(next, 0);
  EXPECT_NE(next, host);
  std::ofstream(go).put('\n');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(go) && std::chrono::steady_clock::now() < deadline) {  // the late frame is written
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists(go));
  EXPECT_EQ(call("echo after")["stdout"], "after\n");
  EXPECT_EQ(tool_.hosts().idle_count(), 1u);
}

TEST_F(PowerShellTest, ManyForgedFramesKeepMemoryBounded) {
  (void)call("pid");
  reset_peak_memory();
  const long start = peak_memory_kib();
  Json answer = call("frames 200 1000000\necho real", Json{{"timeout", 60}});
  const long grown = peak_memory_kib() - start;
  EXPECT_EQ(answer["stdout"], "real\n");
  EXPECT_EQ(answer["exitCode"], 0);
  EXPECT_LT(grown, 32 * 1024) << "KiB";
}

TEST_F(PowerShellTest, MissingPowerShellAnswersTheStartFailure) {
  PowerShellTool missing({"/nonexistent/pwsh", "velq-no-such-powershell"});
  Json answer = missing.run(ctx_, Json{{"script", "echo hi"}});
  EXPECT_EQ(answer["exitCode"], 1);
  EXPECT_EQ(answer["error"], "No such file or directory (os error 2)");
  EXPECT_FALSE(answer.contains("ranMs"));
}

}  // namespace
}  // namespace velq::tools
