// Fakes of the shell's neighbours: desktop (fake_desktop.h), keyboard hook, microphones, paste,
// focus, sign-in, tools, the address opener and the bar page's channel. Each records what it was
// asked and can be told what to answer. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "dictation/dictation.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_page_channel.h"
#include "focus/focus.h"
#include "shell/ports.h"

namespace velq::fakes {

// Waits (bounded, so a broken test fails instead of hanging) until `ready` holds.
template <class Pred>
bool wait_until(std::mutex& mutex, std::condition_variable& cv, Pred ready) {
  std::unique_lock<std::mutex> lock(mutex);
  return cv.wait_for(lock, std::chrono::seconds(10), ready);
}

class FakeKeyboardHook final : public dictation::KeyboardHook {
 public:
  std::mutex mutex;
  std::vector<std::vector<std::vector<std::string>>> tables;
  std::atomic<int> recordings{0};

  void set_shortcuts(const std::vector<std::vector<std::string>>& lists) override {
    std::lock_guard<std::mutex> hold(mutex);
    tables.push_back(lists);
  }
  void run(Channel<dictation::KeyEvent>::Sender) override {}
  bool record_next() override {
    ++recordings;
    return can_record;
  }
  bool can_record = true;
};

// Captures that open at once (or fail as told) and run until told to stop.
class FakeMicrophones final : public dictation::Microphones {
 public:
  enum class Outcome { kOpen, kFail, kNoReport };
  std::mutex mutex;
  std::condition_variable changed;
  Outcome outcome = Outcome::kOpen;
  std::string failure = "No microphone was found. Plug one in and try again.";
  std::optional<std::vector<std::string>> names = std::vector<std::string>{};
  std::vector<std::optional<std::string>> opened_with;  // microphone of each start
  int running = 0;
  std::function<void()> before_report;  // runs on the capture thread as the stream opens

  Result<std::vector<std::string>> input_device_names() override {
    std::lock_guard<std::mutex> hold(mutex);
    if (!names) return unexpected("no audio host");
    return *names;
  }
  void capture_dictation(dictation::CaptureArgs args, std::string mode) override {
    capture(std::move(args), "{\"kind\":\"start\",\"mode\":\"" + mode + "\",\"rate\":48000}");
  }
  void capture_handsfree(dictation::CaptureArgs args) override {
    capture(std::move(args), "{\"kind\":\"automate\",\"on\":true,\"rate\":48000}");
  }
  int running_now() {
    std::lock_guard<std::mutex> hold(mutex);
    return running;
  }

 private:
  void capture(dictation::CaptureArgs args, const std::string& start_record) {
    Outcome now;
    {
      std::lock_guard<std::mutex> hold(mutex);
      opened_with.push_back(args.microphone);
      now = outcome;
    }
    if (now == Outcome::kNoReport) return;
    if (now == Outcome::kFail) {
      args.report.send(failure);
      return;
    }
    if (args.channel) args.channel->send_text(start_record);
    {
      std::lock_guard<std::mutex> hold(mutex);
      ++running;
    }
    if (before_report) before_report();
    args.report.send(std::nullopt);
    while (args.control->recv()) {
    }
    {
      std::lock_guard<std::mutex> hold(mutex);
      --running;
      changed.notify_all();
    }
    args.ended.send(true);
  }
};

class FakePaster final : public dictation::Paster {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::optional<desktop::NativeWindow>, std::string>> pastes;
  std::optional<std::string> failure;

  Result<void> paste_into_target(std::optional<desktop::NativeWindow> target,
                                 const std::string& text) override {
    std::lock_guard<std::mutex> hold(mutex);
    pastes.emplace_back(target, text);
    changed.notify_all();
    if (failure) return unexpected(*failure);
    return {};
  }
  bool wait_for(std::size_t count) {
    return wait_until(mutex, changed, [&] { return pastes.size() >= count; });
  }
};

class FakeFocus final : public focus::Focus {
 public:
  std::mutex mutex;
  std::optional<std::int64_t> saved_deadline;  // what resume_saved answers
  std::vector<std::string> resumed_texts;
  std::vector<std::string> ended;
  int restores = 0;
  int pills = 0;  // place_pill calls
  bool throw_in_tool = false;

  std::optional<std::int64_t> resume_saved(std::string_view text) override {
    std::lock_guard<std::mutex> hold(mutex);
    resumed_texts.emplace_back(text);
    return saved_deadline;
  }
  void end_focus(std::string_view reason) override {
    std::lock_guard<std::mutex> hold(mutex);
    ended.emplace_back(reason);
  }
  void restore_after_focus() override {
    std::lock_guard<std::mutex> hold(mutex);
    ++restores;
  }
  void focus_watch() override {}
  void place_pill() override {
    std::lock_guard<std::mutex> hold(mutex);
    ++pills;
  }
  Json focus_tool(const Json& args) override {
    if (throw_in_tool) throw std::runtime_error("focus broke");
    return Json{{"echo", args}};
  }
};

class FakeAuth final : public shell::AuthPort {
 public:
  std::mutex mutex;
  std::string origin_text = "https://cloud.velquor.test";
  bool refresh_token = false;
  std::vector<std::string> calls;

  Json account() override { return Json{{"clientId", "c1"}, {"signedIn", refresh_token}}; }
  Result<void> remember_client(const std::string& id) override { return note("remember " + id); }
  std::optional<std::string> tokens_error(const Json& value, const DuplicateKeys*) override {
    if (!value.is_object()) return invalid_type(value, "struct Tokens");
    return std::nullopt;
  }
  Result<void> keep_tokens(const std::string& id, const Json& tokens) override {
    return note("keep " + id + " " + to_json_text(tokens));
  }
  // Answers the front of `token_errors` as an error (taking it) while there is one.
  std::vector<std::string> token_errors;
  Result<Json> token_state() override {
    std::lock_guard<std::mutex> hold(mutex);
    if (token_errors.empty()) return Json{{"signedOut", true}};
    std::string error = std::move(token_errors.front());
    token_errors.erase(token_errors.begin());
    return unexpected(std::move(error));
  }
  void token_failed() override { (void)note("failed"); }
  Result<void> sign_out() override { return note("sign_out"); }
  bool signed_in() override { return refresh_token; }
  std::string origin() override { return origin_text; }
  Result<std::uint16_t> open_callback() override { return std::uint16_t{43123}; }
  Result<std::string> await_code() override { return std::string("code=abc&state=x"); }
  bool has_refresh_token() override { return refresh_token; }

 private:
  Result<void> note(std::string call) {
    std::lock_guard<std::mutex> hold(mutex);
    calls.push_back(std::move(call));
    return {};
  }
};

class FakeTools final : public shell::ToolsPort {
 public:
  std::function<Json()> status = [] { return Json{{"device", "d"}}; };

  Json pc_dispatch(const std::string& command, const Json& args) override {
    if (command == "explode") throw std::runtime_error("tool blew up");
    return Json{{"command", command}, {"args", args}};
  }
  Json ziduviz_status() override { return status(); }
  std::vector<std::string> instruction_files(const std::filesystem::path& folder) override {
    std::vector<std::string> found;
    for (const char* name : {"CLAUDE.md", "CLAUDE.local.md", "AGENTS.md", "AGENTS.local.md",
                             ".cursorrules", "GEMINI.md"}) {
      if (std::filesystem::exists(folder / name)) found.emplace_back(name);
    }
    return found;
  }
};

class FakeUrlOpener final : public shell::UrlOpener {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> failure;
  Result<void> open(const std::string& url) override {
    if (failure) return unexpected(*failure);
    opened.push_back(url);
    return {};
  }
};

class FakeChannel final : public fakes::FakePageChannel {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> texts;

  void send_text(std::string json_text) override {
    std::lock_guard<std::mutex> hold(mutex);
    texts.push_back(std::move(json_text));
    changed.notify_all();
  }
  void send_bytes(std::string) override {}
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> hold(mutex);
    return std::exchange(texts, {});
  }
  bool wait_for(std::size_t count) {
    return wait_until(mutex, changed, [&] { return texts.size() >= count; });
  }
};

}  // namespace velq::fakes
