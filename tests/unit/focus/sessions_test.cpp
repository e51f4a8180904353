// Start, end, actions, cover and watcher on fakes of the desktop and of the application.
#include "focus/sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/files.h"
#include "fakes/fake_app_windows.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_focus_ports.h"
#include "fakes/fake_virtual_desktops.h"
#include "fakes/fake_window_list.h"
#include "fakes/file_size_limit.h"
#include "fakes/temp_dir.h"
#include "focus/focus.h"
#include "focus/status.h"

namespace velq::focus {
namespace {

using fakes::FakeWindow;

constexpr std::uint64_t kStart = 1'800'000'000'000;

struct Harness {
  explicit Harness(std::size_t desktop_count = 1) : desktops(desktop_count) {
    // The focus windows are there already, hidden; the primary monitor's work area is 1920x1050.
    for (const char* label : {"focus", "pill", "cover"}) app.add(label);
    app.monitors = {fakes::whole_monitor({0, 0, 1920, 1050})};
    FOCUS_SESSION.set(std::nullopt);
    COVER_STATE.set(std::nullopt);
    clock.set_wall_ms(static_cast<std::int64_t>(kStart));
  }
  ~Harness() {
    FOCUS_SESSION.set(std::nullopt);
    COVER_STATE.set(std::nullopt);
  }

  // An app window on top with its process's image.
  void window(platform::WindowId id, std::uint32_t pid, std::string exe, std::string title) {
    windows.add(id, FakeWindow{.pid = pid,
                               .title = std::move(title),
                               .frame = {100, 50, 1000, 800},
                               .client = {100, 80, 1000, 770}});
    windows.set_image(pid, std::move(exe));
    hiding.pids[id] = pid;
  }
  Json start(const std::string& request_json) {
    return sessions.focus_tool(parse_json(request_json)->value);
  }
  Json act(const std::string& request_json) { return start(request_json); }
  Session running() { return *FOCUS_SESSION.copy(); }
  struct Event {
    std::string label;  // "*" for every window
    std::string name;
    Json payload;
  };
  // The events sent to the pages, in order.
  std::vector<Event> events() {
    std::lock_guard<std::mutex> hold(app.mutex);
    std::vector<Event> out;
    for (const auto& [label, line] : app.events) {
      const auto space = line.find(' ');
      out.push_back({label, line.substr(0, space), parse_json(line.substr(space + 1))->value});
    }
    return out;
  }
  // The window requests, in order, without the events.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(app.mutex);
    std::vector<std::string> out;
    for (const auto& line : app.log) {
      const bool event = std::any_of(app.events.begin(), app.events.end(), [&](const auto& e) {
        return line == e.first + " " + e.second;
      });
      if (!event) out.push_back(line);
    }
    return out;
  }
  void clear() {
    app.take_log();
    app.take_events();
  }
  // The pill is not built yet: the start builds it.
  void no_pill() {
    std::lock_guard<std::mutex> hold(app.mutex);
    app.windows.erase("pill");
  }
  std::vector<std::string> event_notes() {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (e.name != "focus") continue;
      out.push_back(e.payload.contains("note") ? e.payload["note"]["kind"].get<std::string>()
                    : e.payload.contains("summary") ? "summary" : "-");
    }
    return out;
  }

  fakes::TempDir dir;
  fakes::FakeClock clock;
  fakes::FakeAppWindows app;
  fakes::FakeDesktop control;
  fakes::FakeWindowList windows;
  fakes::FakeWindowHiding hiding;
  fakes::FakeVirtualDesktops desktops;
  fakes::FakeBackground background;
  fakes::FakePrograms programs;
  fakes::FakePtyProbe ptys;
  Sessions sessions{FocusPorts{app,      control,    windows, hiding,     desktops,
                               background, programs, clock,   dir.path(), ptys}};
};

TEST(FocusStart, DeadlinesPlansAndGoals) {
  struct Case {
    std::string request;
    std::string error;             // empty: starts
    std::uint64_t minutes_ms = 0;  // deadline - started when it starts
  };
  const std::vector<Case> kCases = {
      {R"({"plan":{"goal":"g","minutes":0}})", "", 60'000},
      {R"({"plan":{"goal":"g","minutes":600}})", "", 36'000'000},
      {R"({"plan":{"goal":"g","minutes":601}})", "", 36'000'000},
      {R"({"plan":{"goal":"g","minutes":10000,"extra":1}})", "", 36'000'000},
      {R"({"plan":["g",25]})", "", 1'500'000},
      {R"({"plan":["g",1,[],[],[],[],[],[]]})", "That focus plan could not be read."},
      {R"({"plan":"{\"goal\":\"g\"}"})", "That focus plan could not be read."},
      {R"({"plan":null})", "That focus plan could not be read."},
      {R"({})", "That focus plan could not be read."},
      {R"({"plan":{"goal":"g","minutes":-1}})", "That focus plan could not be read."},
      {R"({"plan":{"goal":"   "}})", "Give the goal to focus on."},
  };
  for (const auto& c : kCases) {
    Harness h;
    Json request = parse_json(c.request)->value;
    request["action"] = "start";
    const Json answer = h.sessions.focus_tool(request);
    if (!c.error.empty()) {
      EXPECT_EQ(answer, Json({{"error", c.error}})) << c.request;
      EXPECT_FALSE(FOCUS_SESSION.copy()) << c.request;
      continue;
    }
    ASSERT_EQ(answer["active"], true) << c.request;
    EXPECT_EQ(answer["note"], Json({{"kind", "started"}}));
    EXPECT_EQ(answer["deadline"].get<std::uint64_t>() - answer["started"].get<std::uint64_t>(),
              c.minutes_ms)
        << c.request;
    EXPECT_EQ(h.running().stepped, kStart);
  }
}

TEST(FocusStart, ReplaceOnlyWithTrue) {
  Harness h;
  ASSERT_EQ(h.start(R"({"action":"start","plan":{"goal":"first"}})")["active"], true);
  for (std::string replace : {R"("true")", "1", "false"}) {
    Json answer = h.start(R"({"action":"start","plan":{"goal":"second"},"replace":)" + replace + "}");
    EXPECT_EQ(answer["error"], "A focus session is already on. End it first, or pass replace.");
    EXPECT_EQ(answer["state"]["plan"]["goal"], "first");
  }
  // An unreadable plan leaves the running session alone, even with replace.
  EXPECT_EQ(h.start(R"({"action":"start","plan":5,"replace":true})")["error"],
            "That focus plan could not be read.");
  EXPECT_EQ(h.running().plan.goal, "first");
  h.clear();
  ASSERT_EQ(h.start(R"({"action":"start","plan":{"goal":"second"},"replace":true})")["active"], true);
  EXPECT_EQ(h.running().plan.goal, "second");
  EXPECT_EQ(h.event_notes(), std::vector<std::string>{"started"});  // no summary for the first
}

TEST(FocusStart, DesktopNames) {
  struct Case {
    std::string goal, name;
  };
  const Case kCases[] = {
      {"Write the quarterly report for the board, then send it",
       "Focus: Write the quarterly report for"},
      {"Finish the slides: intro, budget; timeline and risks",
       "Focus: Finish the slides: intro, budget"},
      {"Plan the week", "Focus: Plan the week"},
      {std::string(33, 'a'), "Focus: " + std::string(33, 'a')},
      {std::string(34, 'a'), "Focus"},
  };
  for (const auto& c : kCases) EXPECT_EQ(focus_desktop_name(c.goal), c.name) << c.goal;
}

TEST(FocusStart, OwnDesktopWithWorkAppsBrowserAndPages) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> browsers;  // exe, title; first on top
    std::string goal;
    std::string pages;  // JSON list
    std::vector<std::vector<std::string>> started;
  };
  const std::string kChrome = "/opt/google/chrome/chrome", kFirefox = "/usr/lib/firefox/firefox",
                    kOpera = "/usr/lib/opera/opera";
  const std::vector<Case> kCases = {
      {{{kChrome, "Mail - Google Chrome"}, {kFirefox, "News - Mozilla Firefox"}},
       "Read the paper in Firefox", R"(["https://a.example/","https://b.example/"])",
       {{kFirefox, "--new-window", "https://a.example/", "https://b.example/"}}},
      {{{kChrome, "Mail - Google Chrome"}, {kFirefox, "News - Mozilla Firefox"}}, "Write",
       R"(["https://a.example/"])", {{kChrome, "--new-window", "https://a.example/"}}},
      {{{kChrome, "Mail - Google Chrome"}, {kOpera, "x - Opera"}}, "Plan operations",
       R"(["https://a.example/"])", {{kOpera, "--new-window", "https://a.example/"}}},
      {{}, "Write", R"(["https://a.example/","about:blank"])",
       {{"xdg-open", "https://a.example/"}, {"xdg-open", "about:blank"}}},
      {{{kChrome, "Mail - Google Chrome"}}, "Write", "[]", {}},
      // Pages that would be switches or files are not handed over.
      {{{kChrome, "Mail - Google Chrome"}}, "Write",
       R"(["--disable-web-security","file:///etc/passwd","https://ok.example/"])",
       {{kChrome, "--new-window", "https://ok.example/"}}},
      {{}, "Write", R"(["/tmp/x.desktop"])", {}},
      // A host without a scheme is opened as https; other schemes, switches and paths are not.
      {{{kChrome, "Mail - Google Chrome"}}, "Write",
       R"(["docs.google.com/document/d/1","www.overleaf.com","HTTPS://A.example/x","-x.example",
           "javascript://x","https://","a b.example"])",
       {{kChrome, "--new-window", "https://docs.google.com/document/d/1", "https://www.overleaf.com",
         "HTTPS://A.example/x"}}},
      {{}, "Write", R"(["www.overleaf.com","../notes","--new-window","bücher.example/a"])",
       {{"xdg-open", "https://www.overleaf.com"}, {"xdg-open", "https://bücher.example/a"}}},
  };
  for (const auto& c : kCases) {
    Harness h;
    // Listed front first: the fake puts each new window on top, so add in reverse.
    std::uint32_t pid = 10;
    for (auto it = c.browsers.rbegin(); it != c.browsers.rend(); ++it) {
      h.window(pid, pid, it->first, it->second);
      ++pid;
    }
    h.start(R"({"action":"start","plan":{"goal":")" + c.goal + R"(","pages":)" + c.pages + "}}");
    EXPECT_EQ(h.programs.started, c.started) << c.goal << " " << c.pages;
  }

  Harness h;
  h.window(1, 1, "/usr/share/code/code", "main.cpp - Code");
  h.window(2, 2, "/usr/bin/gimp", "picture");
  h.window(3, 3, "/usr/lib/chromium/chromium", "Reddit - Chromium");
  h.window(4, 4, "/usr/bin/xfce4-terminal", "Terminal");  // no name of ours: its pseudo-terminal
  h.window(5, 5, "/usr/bin/gedit", "notes");
  h.ptys.masters = {{2, false}, {3, false}, {4, true}};
  h.windows.set_foreground(3);
  const Json answer = h.start(
      R"({"action":"start","plan":{"goal":"Ship the fix","locked":["Reddit"]}})");
  EXPECT_EQ(answer["ziduviz"], Json({{"icons", true}, {"own", true}, {"wallpaper", true}}));
  const Session s = h.running();
  ASSERT_TRUE(s.home && s.desk);
  const auto list = h.desktops.desktops();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "Focus: Ship the fix");
  EXPECT_EQ(platform::desktop_id_text(*h.desktops.current()), *s.desk);
  EXPECT_EQ(h.desktops.where(1), list[1].id);   // a work app moves
  EXPECT_EQ(h.desktops.where(4), list[1].id);   // so does every terminal
  EXPECT_EQ(h.desktops.where(5), list[1].id);   // and an editor
  EXPECT_FALSE(h.desktops.where(2));            // others stay
  EXPECT_FALSE(h.desktops.where(3));            // a locked page in front stays behind
  EXPECT_FALSE(s.color);
  EXPECT_FALSE(s.wallpaper);
  EXPECT_TRUE(std::filesystem::exists(h.dir / "focus-plain.jpg"));
  EXPECT_EQ(h.background.wallpaper, (h.dir / "focus-plain.jpg").string());
  // The card goes; the pill is placed at the top of the primary monitor, shown, click-through.
  EXPECT_EQ(h.calls(), (std::vector<std::string>{"focus hide", "pill size 340x520", "pill at 790,0",
                                                 "pill show", "pill click-through"}));
  EXPECT_EQ(read_session(*read_file(h.dir / "focus.json"))->desk, s.desk);
}

TEST(FocusStart, ANewPillIsHeardBeforeTheStartNote) {
  // The page reports its box: the note goes out only then.
  {
    Harness h;
    h.no_pill();
    std::thread start([&] { h.start(R"({"action":"start","plan":{"goal":"Write"}})"); });
    EXPECT_TRUE(h.clock.wait_for_sleepers(1));
    EXPECT_TRUE(h.event_notes().empty());
    h.act(R"({"action":"rect","rect":[0,0,100,40]})");
    h.clock.advance(Millis(20));
    start.join();
    EXPECT_EQ(h.event_notes(), (std::vector<std::string>{"started"}));
  }
  // A page that never reports holds the start 3 s at most.
  {
    Harness h;
    h.no_pill();
    std::thread start([&] { h.start(R"({"action":"start","plan":{"goal":"Write"}})"); });
    EXPECT_TRUE(h.clock.wait_for_sleepers(1));
    h.clock.advance(Millis(3000));
    start.join();
    EXPECT_EQ(h.event_notes(), (std::vector<std::string>{"started"}));
  }
  // Ended while the page loads: the summary is the last word.
  {
    Harness h;
    h.no_pill();
    Json answer;
    std::thread start([&] { answer = h.start(R"({"action":"start","plan":{"goal":"Write"}})"); });
    EXPECT_TRUE(h.clock.wait_for_sleepers(1));
    h.act(R"({"action":"end"})");
    h.clock.advance(Millis(3000));
    start.join();
    EXPECT_EQ(h.event_notes(), (std::vector<std::string>{"summary"}));
    EXPECT_EQ(answer["active"], false);
  }
  // A page quick enough to report while the window is built counts: no wait.
  {
    Harness h;
    h.no_pill();
    h.app.before_create = [&](const std::string&) {
      h.act(R"({"action":"rect","rect":[0,0,100,40]})");
    };
    h.start(R"({"action":"start","plan":{"goal":"Write"}})");
    EXPECT_EQ(h.event_notes(), (std::vector<std::string>{"started"}));
  }
}

TEST(FocusStart, FrontWindowMovesWhenAllowed) {
  Harness h;
  h.window(2, 2, "/usr/bin/gedit", "notes");
  h.windows.set_foreground(2);
  h.start(R"({"action":"start","plan":{"goal":"Write"}})");
  EXPECT_TRUE(h.desktops.where(2));
}

TEST(FocusStart, CalmFallbackAndIconsAlreadyHidden) {
  Harness h;
  h.desktops.unavailable = true;
  h.background.view = platform::IconView::kHidden;
  h.window(3, 3, "/usr/lib/chromium/chromium", "Mail - Chromium");
  const Json answer = h.start(R"({"action":"start","plan":{"goal":"Write","pages":["https://a.example/"]}})");
  EXPECT_EQ(answer["ziduviz"], Json({{"icons", false}, {"own", false}, {"wallpaper", true}}));
  const Session s = h.running();
  EXPECT_EQ(s.color, 0x00663300u);
  EXPECT_EQ(s.wallpaper, std::optional<std::string>("/home/u/sea.jpg"));
  EXPECT_EQ(h.background.colour, CALM_COLOR);
  EXPECT_EQ(h.background.wallpaper, "");
  EXPECT_TRUE(h.programs.started.empty());

  // The plain image exists already: used as it is.
  Harness k;
  ASSERT_TRUE(write_file_replacing(k.dir / "focus-plain.jpg", "not a jpeg"));
  k.background.refuse_wallpaper = true;
  k.start(R"({"action":"start","plan":{"goal":"Write"}})");
  EXPECT_EQ(*read_file(k.dir / "focus-plain.jpg"), "not a jpeg");
}

TEST(FocusStart, PlainWallpaperIsTheCalmColour) {
  const std::string jpeg = plain_wallpaper_jpeg();
  ASSERT_GT(jpeg.size(), 100u);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_NE(jpeg.find("JFIF"), std::string::npos);
}

TEST(FocusStart, ConcurrentStartsLeaveOneSession) {
  Harness h;
  h.desktops.unavailable = true;
  std::vector<Json> answers(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { answers[i] = h.start(R"({"action":"start","plan":{"goal":"g"}})"); });
  }
  for (auto& t : threads) t.join();
  int started = 0;
  for (const auto& a : answers) started += a.contains("note");
  EXPECT_EQ(started, 1);
  // The user's colour was saved, never the calm one.
  EXPECT_EQ(h.running().color, 0x00663300u);
}

// A quit from the tray while a start runs: the exit waits for the start and gives back all it
// did, so nothing stays and the next launch has no session to resume. A start that reaches its
// lock only after the exit (its request came in as the person quit) changes nothing.
TEST(FocusStart, AnExitDuringTheStartGivesItAllBack) {
  for (const auto& [own, exit_first] : {std::pair{true, false}, std::pair{false, false},
                                        std::pair{true, true}, std::pair{false, true}}) {
    SCOPED_TRACE(testing::Message() << "own " << own << ", exit first " << exit_first);
    Harness h;
    h.desktops.unavailable = !own;
    h.window(1, 1, "/usr/share/code/code", "main.cpp - Code");
    std::thread exit;
    std::optional<Session> ended;
    if (exit_first) {
      h.sessions.close_for_exit();
    } else {
      h.background.on_call = [&](const std::string& call) {
        if (call != "hide_icons" || exit.joinable()) return;
        exit = std::thread([&] { ended = h.sessions.restore_after_focus(); });
        // Time for an exit that does not wait to find no session.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      };
    }
    h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
    if (!exit_first) {
      ASSERT_TRUE(exit.joinable());
      exit.join();
      EXPECT_TRUE(ended);
    }
    EXPECT_FALSE(FOCUS_SESSION.copy());
    EXPECT_EQ(h.desktops.desktops().size(), 1u);
    EXPECT_EQ(h.background.wallpaper, "/home/u/sea.jpg");
    EXPECT_EQ(h.background.colour, 0x00663300u);
    EXPECT_EQ(h.background.view, platform::IconView::kVisible);
    EXPECT_FALSE(std::filesystem::exists(h.dir / "focus.json"));
    EXPECT_FALSE(std::filesystem::exists(h.sessions.start_file()));
  }
}

// A wallpaper shown that cannot be copied (another depth, a full disk) stays up through the
// session and after it; the plain one never replaces it.
TEST(FocusStart, AWallpaperThatCannotBeCopiedStaysUp) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own);
    Harness h;
    h.desktops.unavailable = !own;
    h.background.copy_fails = true;
    h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
    EXPECT_EQ(h.background.wallpaper, "/home/u/sea.jpg");
    EXPECT_FALSE(h.running().wallpaper);
    ASSERT_TRUE(h.sessions.restore_after_focus());
    EXPECT_EQ(h.background.wallpaper, "/home/u/sea.jpg");
    EXPECT_EQ(h.background.colour, 0x00663300u);
    for (const auto& call : h.background.calls) EXPECT_FALSE(call.starts_with("wallpaper")) << call;
  }
}

TEST(FocusEnd, RestoresInOrderAndSummarises) {
  Harness h;
  h.desktops.place(2, h.desktops.desktops()[0].id);
  h.window(2, 2, "/usr/share/code/code", "x - Code");
  h.start(R"({"action":"start","plan":{"goal":"Ship","steps":[["a",true],["b",false]]}})");
  {
    auto s = FOCUS_SESSION.lock();
    (*s)->hidden = {{7, 70, "Game"}, {8, 80, "Closed"}, {9, 90, "Reused"}};
    (*s)->locks = 3;
  }
  h.hiding.pids = {{7, 70}, {9, 91}};
  h.hiding.gone = {8};
  COVER_STATE.set(CoverState{.kind = "lock"});
  h.background.calls.clear();
  h.clear();
  h.clock.advance(Millis(59'999));
  const Json summary = h.act(R"({"action":"end","why":"  "})");
  EXPECT_EQ(summary, Json({{"done", 1}, {"goal", "Ship"}, {"locks", 3}, {"seconds", 59},
                           {"steps", 2}, {"why", "ended"}}));
  EXPECT_EQ(h.desktops.desktops().size(), 1u);
  EXPECT_EQ(h.desktops.where(2), h.desktops.desktops()[0].id);  // moved back by the removal
  EXPECT_EQ(h.hiding.calls, std::vector<std::string>{"show 7"});
  // The colour the root had goes back first: it shows only once the wallpaper goes.
  EXPECT_EQ(h.background.calls, (std::vector<std::string>{"color 6697728", "wallpaper /home/u/sea.jpg",
                                                          "show_icons"}));
  EXPECT_FALSE(COVER_STATE.copy());
  EXPECT_FALSE(std::filesystem::exists(h.dir / "focus.json"));
  EXPECT_EQ(h.event_notes(), std::vector<std::string>{"summary"});
  EXPECT_EQ(h.calls(), std::vector<std::string>{"cover hide"});
  EXPECT_EQ(h.act(R"({"action":"end","why":"done"})"), Json({{"error", "No focus session is on."}}));

  // The pill closes nine seconds later when no session has started since.
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  h.clock.advance(Millis(9000));
  for (int i = 0; i < 200 && h.calls().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(h.calls().back(), "pill hide");
}

TEST(FocusEnd, PillCloserStopsWithTheSessions) {
  // The closer still asleep when its sessions go must not use them when it wakes.
  Harness h;
  auto own =
      std::make_unique<Sessions>(FocusPorts{h.app, h.control, h.windows, h.hiding, h.desktops,
                                            h.background, h.programs, h.clock, h.dir.path(),
                                            h.ptys});
  own->focus_tool(parse_json(R"({"action":"start","plan":{"goal":"g"}})")->value);
  own->end_focus("done");
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  own.reset();
  h.clear();
  h.clock.advance(Millis(9000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(h.calls().empty());
}

TEST(FocusEnd, FallbackDesktops) {
  // The home desktop was removed: the session's desktop goes onto the first other one.
  Harness h(3);
  h.start(R"({"action":"start","plan":{"goal":"g"}})");
  const Session s = h.running();
  auto home = h.desktops.desktops()[0].id, other = h.desktops.desktops()[1].id;
  ASSERT_TRUE(h.desktops.remove(home, other));
  EXPECT_EQ(h.act(R"({"action":"end","why":"x"})")["why"], "asked");
  EXPECT_EQ(h.desktops.desktops().size(), 2u);
  EXPECT_EQ(*h.desktops.current(), other);

  // The session's desktop was removed: only the switch home happens.
  Harness k;
  k.start(R"({"action":"start","plan":{"goal":"g"}})");
  auto list = k.desktops.desktops();
  ASSERT_TRUE(k.desktops.remove(list[1].id, list[0].id));
  k.desktops.calls.clear();
  k.act(R"({"action":"end"})");
  EXPECT_EQ(k.desktops.calls, std::vector<std::string>{"switch"});
}

TEST(FocusEnd, ExitRestoresWithoutAnEvent) {
  Harness h;
  h.desktops.unavailable = true;
  h.start(R"({"action":"start","plan":{"goal":"g"}})");
  h.clear();
  ASSERT_TRUE(h.sessions.restore_after_focus());
  EXPECT_TRUE(h.events().empty());
  EXPECT_EQ(h.background.colour, 0x00663300u);
  EXPECT_EQ(h.background.wallpaper, "/home/u/sea.jpg");
  EXPECT_FALSE(h.sessions.restore_after_focus());
}

TEST(FocusActions, Dispatch) {
  Harness h;
  h.desktops.unavailable = true;
  struct Case {
    std::string request;
    std::string expect;  // the answer's `error`, or a key it must hold
  };
  const std::string kUnknown = "This Velquor Ziduviz does not know that.";
  const std::vector<Case> kNoSession = {
      {"{}", "active"},           {R"({"action":5})", "active"},  {"[1]", "active"},
      {R"({"action":"State"})", kUnknown}, {R"({"action":""})", kUnknown},
      {R"({"action":"end"})", "No focus session is on."},
      {R"({"action":"step","index":0})", "No focus session is on."},
      {R"({"action":"allow","name":" "})", "Name the site or app to open."},
      {R"({"action":"allow","name":"x"})", "No focus session is on."},
      {R"({"action":"close"})", "done"},
      {R"({"action":"back"})", "page"},
      {R"({"action":"cover"})", "cover"},
  };
  for (const auto& c : kNoSession) {
    const Json a = h.act(c.request);
    if (a.contains("error")) {
      EXPECT_TRUE(a["error"].get<std::string>().starts_with(c.expect)) << c.request << a;
    } else {
      EXPECT_TRUE(a.contains(c.expect)) << c.request << a;
    }
  }
  EXPECT_EQ(h.act(R"({"action":"state"})"), h.act(R"({"action":"status"})"));
  EXPECT_EQ(h.act("{}"), Json({{"active", false}, {"now", kStart}, {"supported", true}}));
  EXPECT_TRUE(h.events().empty());  // state sends nothing

  const Json note = h.act(R"({"action":"note"})");
  EXPECT_EQ(note["note"], Json({{"kind", "note"}, {"text", ""}}));
  EXPECT_EQ(to_json_text(note).find("\"note\""), to_json_text(note).find("\"active\":false,") + 15);
  EXPECT_EQ(h.act(R"({"action":"note","text":")" + std::string(200, 'n') + R"("})")["note"]["text"],
            std::string(160, 'n'));

  h.start(R"({"action":"start","plan":{"goal":"g","steps":[{"text":"a"},["b"]],"minutes":0,
              "locked":["/ github","Reddit"],"apps":["GITHUB"],"open":[]}})");
  EXPECT_EQ(h.act(R"({"action":"state"})")["hidden"], Json::array());
  h.clock.advance(Millis(1000));
  EXPECT_EQ(h.act(R"({"action":"step","index":1})")["plan"]["steps"][1]["done"], true);
  EXPECT_EQ(h.running().stepped, kStart + 1000);
  h.clock.advance(Millis(1000));
  EXPECT_EQ(h.act(R"({"action":"step","index":1,"done":false})")["plan"]["steps"][1]["done"], false);
  EXPECT_EQ(h.running().stepped, kStart + 2000);
  for (std::string index : {"-1", "1.5", R"("1")", "9"}) {
    h.clock.advance(Millis(1000));
    EXPECT_EQ(h.act(R"({"action":"step","index":)" + index + "}")["active"], true) << index;
    EXPECT_EQ(h.running().stepped, kStart + 2000) << index;
  }

  const Json allowed = h.act(R"({"action":"allow","name":"  GitHub "})");
  EXPECT_EQ(allowed["plan"]["locked"], Json({"Reddit"}));
  EXPECT_EQ(allowed["plan"]["apps"], Json::array());
  EXPECT_EQ(allowed["plan"]["open"], Json({"GitHub"}));
  EXPECT_EQ(h.act(R"({"action":"allow","name":"github"})")["plan"]["open"], Json({"GitHub"}));
  EXPECT_EQ(read_session(*read_file(h.dir / "focus.json"))->plan.open,
            std::vector<std::string>{"GitHub"});

  PILL_RECT.set({1, 2, 3, 4});
  EXPECT_EQ(h.act(R"({"action":"rect","rect":[5,6,7]})"), Json({{"done", true}}));
  EXPECT_EQ(PILL_RECT.copy(), (std::array<double, 4>{1, 2, 3, 4}));
  h.act(R"({"action":"rect","rect":[10,-20,"a",40.5]})");
  EXPECT_EQ(PILL_RECT.copy(), (std::array<double, 4>{10, -20, 0, 40.5}));
  PILL_RECT.set({0, 0, 0, 0});

  h.clear();
  h.app.monitors = {fakes::whole_monitor({0, 0, 1920, 1000}, 1.5)};
  EXPECT_EQ(h.act(R"({"action":"open"})")["active"], true);
  EXPECT_EQ(h.calls(), (std::vector<std::string>{"focus size 840x1000", "focus at 540,0",
                                                 "focus show", "focus focus"}));
}

TEST(FocusCover, ActionAndBack) {
  Harness h;
  EXPECT_EQ(h.act(R"({"action":"cover"})")["cover"], nullptr);
  EXPECT_EQ(h.act(R"({"action":"back"})"), Json({{"done", false}, {"page", "about:blank"}}));
  COVER_STATE.set(CoverState{"/usr/lib/chromium/chromium", "Reddit", "Reddit", "lock", 3, 1});
  EXPECT_EQ(h.act(R"({"action":"cover"})")["cover"],
            Json({{"kind", "lock"}, {"name", "Reddit"}, {"page", "Reddit"}}));
  EXPECT_EQ(h.act(R"({"action":"back"})"), Json({{"done", true}, {"page", "about:blank"}}));
  h.desktops.unavailable = true;
  h.start(R"({"action":"start","plan":{"goal":"g","pages":["https://one.example/","https://two.example/"]}})");
  EXPECT_EQ(h.act(R"({"action":"back"})")["page"], "https://one.example/");
  EXPECT_EQ(h.programs.started.back(),
            (std::vector<std::string>{"/usr/lib/chromium/chromium", "https://one.example/"}));
  h.sessions.restore_after_focus();
  h.start(R"({"action":"start","plan":{"goal":"g","pages":["-x"]}})");
  COVER_STATE.set(CoverState{"/usr/lib/chromium/chromium", "Reddit", "Reddit", "lock", 3, 1});
  EXPECT_EQ(h.act(R"({"action":"back"})"), Json({{"done", false}, {"page", "-x"}}));
  h.sessions.restore_after_focus();
  h.start(R"({"action":"start","plan":{"goal":"g","pages":["www.overleaf.com/project"]}})");
  COVER_STATE.set(CoverState{"/usr/lib/chromium/chromium", "Reddit", "Reddit", "lock", 3, 1});
  EXPECT_EQ(h.act(R"({"action":"back"})"),
            Json({{"done", true}, {"page", "https://www.overleaf.com/project"}}));
  EXPECT_EQ(h.programs.started.back(),
            (std::vector<std::string>{"/usr/lib/chromium/chromium", "https://www.overleaf.com/project"}));
}

struct WatchHarness : Harness {
  WatchHarness() {
    desktops.unavailable = true;
    start(R"({"action":"start","plan":{"goal":"g","minutes":30,"locked":["Reddit"],
              "apps":["slack"]}})");
    clear();
  }
  void tick(std::uint64_t pass) { sessions.focus_tick(cache, pass); }
  desktop::ExeCache cache;
};

TEST(FocusWatcher, WarningNudgeAndDeadline) {
  WatchHarness h;
  h.tick(1);
  EXPECT_TRUE(h.event_notes().empty());
  h.clock.advance(Millis(1'200'000));  // 20 minutes without a ticked step
  h.tick(1);
  EXPECT_EQ(h.event_notes(), (std::vector<std::string>{"-", "nudge"}));
  EXPECT_EQ(h.running().stepped, kStart + 1'200'000);
  h.clear();
  h.clock.advance(Millis(1'800'000 - 1'200'000 - 299'000));  // 299 s left
  h.tick(1);
  EXPECT_EQ(h.event_notes(), (std::vector<std::string>{"-", "left"}));
  EXPECT_TRUE(h.running().warned);
  h.clear();
  h.tick(1);
  EXPECT_TRUE(h.event_notes().empty());
  h.clock.advance(Millis(299'000));
  h.tick(1);
  EXPECT_EQ(h.event_notes(), std::vector<std::string>{"summary"});
  EXPECT_EQ(h.events().back().payload["summary"]["why"], "time");
  EXPECT_FALSE(FOCUS_SESSION.copy());
}

TEST(FocusWatcher, CoversLockedAtOnceAndAskedAfterADelay) {
  WatchHarness h;
  h.app.windows.erase("cover");  // built on first use
  h.window(3, 3, "/usr/lib/chromium/chromium", "Reddit - Chromium");
  h.windows.set_foreground(3);
  h.tick(1);
  auto cover = COVER_STATE.copy();
  ASSERT_TRUE(cover && cover->shown);
  EXPECT_EQ(cover->kind, "lock");
  // 86 pixels under the client's top (30 pixels of title bar).
  EXPECT_EQ(h.calls(), (std::vector<std::string>{"cover create", "cover at 100,166",
                                                 "cover size 1000x684", "cover show"}));
  const auto events = h.events();
  ASSERT_EQ(events[0].name, "focus-cover");
  EXPECT_EQ(events[0].label, "cover");
  EXPECT_EQ(events[0].payload["cover"], Json({{"kind", "lock"}, {"name", "Reddit"}, {"page", "Reddit"}}));
  EXPECT_EQ(h.running().locks, 1u);
  h.clear();
  h.tick(1);  // unchanged: not built, placed or counted again
  EXPECT_TRUE(h.calls().empty());
  EXPECT_EQ(h.running().locks, 1u);

  // Another page in the same window, outside the plan: asked about after 1.2 s.
  h.windows.at(3).title = "Cats - Chromium";
  h.clear();
  h.tick(1);
  EXPECT_EQ(COVER_STATE.copy()->kind, "ask");
  EXPECT_FALSE(COVER_STATE.copy()->shown);
  EXPECT_EQ(h.calls(), std::vector<std::string>{"cover hide"});
  h.clock.advance(Millis(1199));
  h.tick(1);
  EXPECT_FALSE(COVER_STATE.copy()->shown);
  h.clock.advance(Millis(1));
  h.tick(1);
  EXPECT_TRUE(COVER_STATE.copy()->shown);

  // The user allows it: the cover goes on the next pass.
  h.act(R"({"action":"allow","name":"Cats"})");
  h.clear();
  h.tick(1);
  EXPECT_FALSE(COVER_STATE.copy());
  EXPECT_EQ(h.calls(), std::vector<std::string>{"cover hide"});

  // A dialog in front removes a cover, and so does nothing in front (the covered window
  // minimised); this application's own window leaves it.
  h.windows.at(3).title = "Reddit - Chromium";
  h.tick(1);
  ASSERT_TRUE(COVER_STATE.copy());
  h.window(5, h.windows.own, "/usr/bin/velq-ziduviz", "Velquor Ziduviz");
  h.windows.set_foreground(5);
  h.tick(1);
  EXPECT_TRUE(COVER_STATE.copy());
  h.window(6, 3, "/usr/lib/chromium/chromium", "Reddit - Chromium");
  h.hiding.dialogs = {6};
  h.windows.set_foreground(6);
  h.tick(1);
  EXPECT_FALSE(COVER_STATE.copy());
  h.windows.set_foreground(3);
  h.tick(1);
  ASSERT_TRUE(COVER_STATE.copy() && COVER_STATE.copy()->shown);
  {
    std::lock_guard<std::mutex> hold(h.app.mutex);
    h.app.log.clear();
  }
  h.windows.set_foreground(0);
  h.tick(1);
  EXPECT_FALSE(COVER_STATE.copy());
  EXPECT_EQ(h.calls(), std::vector<std::string>{"cover hide"});
}

TEST(FocusWatcher, CoverShownAsTheSessionEndsIsClosedAgain) {
  // The session ends on another thread after the watcher placed the cover, before it is shown.
  WatchHarness h;
  h.window(3, 3, "/usr/lib/chromium/chromium", "Reddit - Chromium");
  h.windows.set_foreground(3);
  h.app.before_show = [&](std::string_view label) {
    if (label == "cover") (void)h.sessions.end_focus("asked");
  };
  h.tick(1);
  EXPECT_FALSE(COVER_STATE.copy());
  const auto calls = h.calls();
  const auto shown = std::find(calls.rbegin(), calls.rend(), "cover show");
  ASSERT_NE(shown, calls.rend());
  EXPECT_NE(std::find(calls.rbegin(), shown, "cover hide"), shown);  // a close after the show
}

TEST(FocusWatcher, SmallWindowGetsTheLeastCover) {
  WatchHarness h;
  h.windows.add(3, FakeWindow{.pid = 3, .title = "Reddit - Chromium", .frame = {0, 0, 400, 150}});
  h.windows.set_image(3, "/usr/lib/chromium/chromium");
  h.windows.set_foreground(3);
  h.tick(1);
  EXPECT_EQ(h.calls()[0], "cover at 0,86");
  EXPECT_EQ(h.calls()[1], "cover size 400x120");
}

TEST(FocusWatcher, SweepHidesAndLists) {
  WatchHarness h;
  h.window(4, 4, "/home/u/.steam/steamapps/common/Hades/Hades", "Hades");
  h.window(5, 5, "/usr/bin/slack", "Slack | general");
  h.window(6, 6, "/usr/bin/gedit", "notes");
  h.tick(3);
  EXPECT_TRUE(h.hiding.calls.empty());
  h.tick(4);
  EXPECT_EQ(h.hiding.calls, (std::vector<std::string>{"hide 5", "hide 4"}));
  const Session s = h.running();
  ASSERT_EQ(s.hidden.size(), 2u);
  EXPECT_EQ(s.hidden[0].name, "general");
  EXPECT_EQ(s.hidden[1].name, "Hades");
  EXPECT_EQ(s.locks, 2u);
  EXPECT_EQ(h.event_notes(), (std::vector<std::string>{"-", "hidden"}));
  EXPECT_EQ(h.events().back().payload["note"]["name"], "general");
  // Shown again by someone: hidden again, not listed or counted twice.
  h.tick(8);
  EXPECT_EQ(h.running().hidden.size(), 2u);
  EXPECT_EQ(h.running().locks, 2u);
}

TEST(FocusWatcher, SweepRacingTheEndShowsWhatItHid) {
  // The session ends as the sweep hides windows: a new one and one listed already (shown again
  // by its program). Neither may stay hidden with no session left to show it.
  WatchHarness h;
  h.window(4, 4, "/home/u/.steam/steamapps/common/Hades/Hades", "Hades");
  h.window(5, 5, "/usr/bin/slack", "Slack | general");
  FOCUS_SESSION.lock()->value().hidden = {{4, 4, "Hades"}};
  const Session saved = h.running();
  for (const bool listed_only : {false, true}) {
    if (listed_only) h.windows.remove(5);
    h.hiding.calls.clear();
    bool ended = false;
    h.hiding.before_hide = [&](platform::WindowId) {
      if (!std::exchange(ended, true)) (void)h.sessions.restore_after_focus();
    };
    h.tick(4);
    const auto& calls = h.hiding.calls;
    for (const std::string w : {"4", "5"}) {
      const auto hid = std::find(calls.rbegin(), calls.rend(), "hide " + w);
      if (hid == calls.rend()) continue;
      EXPECT_NE(std::find(calls.rbegin(), hid, "show " + w), hid) << w << " " << listed_only;
    }
    h.hiding.before_hide = nullptr;
    FOCUS_SESSION.set(saved);
  }
}

// X reuses a closed window's id at once: an entry of that id with another process names a
// window that is gone, and the new one gets an entry of its own.
TEST(FocusWatcher, AReusedWindowIdIsANewHiddenWindow) {
  struct Case {
    const char* name;
    std::vector<Hidden> listed;
    std::uint32_t locks;  // added by the sweep
  };
  const Case kCases[] = {
      {"not listed", {}, 1},
      {"listed", {{5, 51, "general"}}, 0},
      {"its id listed for a closed window", {{5, 50, "general"}, {6, 60, "Hades"}}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WatchHarness h;
    h.window(5, 51, "/usr/bin/slack", "Slack | general");
    FOCUS_SESSION.lock()->value().hidden = c.listed;
    h.tick(4);
    const Session s = h.running();
    const auto has = [&](std::int64_t hwnd, std::uint32_t pid) {
      return std::count_if(s.hidden.begin(), s.hidden.end(), [&](const Hidden& e) {
        return e.hwnd == hwnd && e.pid == pid;
      });
    };
    EXPECT_EQ(has(5, 51), 1);
    EXPECT_EQ(has(5, 50), 0);
    EXPECT_EQ(s.locks, c.locks);
    h.hiding.calls.clear();
    ASSERT_TRUE(h.sessions.restore_after_focus());
    EXPECT_EQ(h.hiding.calls, std::vector<std::string>{"show 5"});
  }
}

// The session ends while a pass runs (here as its sweep hides a window): the calm step of that
// pass must not hide the icons again or put the calm colour over the wallpaper just put back.
TEST(FocusWatcher, AnEndDuringThePassIsNotUndone) {
  WatchHarness h;
  h.window(5, 5, "/usr/bin/slack", "Slack | general");
  h.hiding.before_hide = [&](platform::WindowId) { (void)h.sessions.end_focus("asked"); };
  h.tick(20);
  EXPECT_FALSE(FOCUS_SESSION.copy());
  EXPECT_EQ(h.background.wallpaper, "/home/u/sea.jpg");
  EXPECT_EQ(h.background.colour, 0x00663300u);
  EXPECT_EQ(h.background.view, platform::IconView::kVisible);
}

// Hidden windows carry a mark of their own: those no list names (focus.json unreadable, a save
// that failed) are shown by the next start's tidy or by the end.
TEST(FocusWatcher, HiddenWindowsNoListNamesComeBack) {
  {
    WatchHarness h;
    h.window(5, 5, "/usr/bin/slack", "Slack | general");
    h.tick(4);
    ASSERT_EQ(h.hiding.marked, std::set<platform::WindowId>{5});
    FOCUS_SESSION.set(std::nullopt);  // killed
    const std::string text = *read_file(h.dir / "focus.json");
    ASSERT_TRUE(write_file_replacing(h.dir / "focus.json", text.substr(0, text.size() / 2)));
    EXPECT_FALSE(read_session(*read_file(h.dir / "focus.json")));
    Sessions next{FocusPorts{h.app, h.control, h.windows, h.hiding, h.desktops, h.background,
                             h.programs, h.clock, h.dir.path(), h.ptys}};
    h.hiding.calls.clear();
    next.tidy_unsaved();
    EXPECT_EQ(h.hiding.calls, std::vector<std::string>{"show 5"});
  }
  WatchHarness h;
  h.window(5, 5, "/usr/bin/slack", "Slack | general");
  h.tick(4);
  FOCUS_SESSION.lock()->value().hidden.clear();  // its entry never reached the record
  h.hiding.calls.clear();
  ASSERT_TRUE(h.sessions.restore_after_focus());
  EXPECT_EQ(h.hiding.calls, std::vector<std::string>{"show 5"});
}

// A plain wallpaper that cannot go up (its record refused by the folder, an image that does not
// show) is tried again after 5 s, then after twice as long each time, not on every pass.
TEST(FocusWatcher, AFailedPlainWallpaperIsTriedLessOften) {
  for (const bool record_refused : {true, false}) {
    SCOPED_TRACE(record_refused);
    Harness h;
    if (record_refused) {
      std::filesystem::create_directories(h.dir / "focus-desk-wallpaper.json" / "in the way");
    } else {
      h.background.refuse_wallpaper = true;
    }
    h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
    ASSERT_TRUE(h.running().desk);
    const auto tries = [&] {
      return std::count(h.background.calls.begin(), h.background.calls.end(), "current_wallpaper");
    };
    EXPECT_EQ(tries(), 1);
    desktop::ExeCache cache;
    const auto pass = [&](Millis after) {
      h.clock.advance(after);
      h.sessions.focus_tick(cache, 1);
    };
    for (int i = 0; i < 10; ++i) pass(Millis(250));
    EXPECT_EQ(tries(), 1);
    pass(Millis(2500));
    EXPECT_EQ(tries(), 2);
    pass(Millis(9000));
    EXPECT_EQ(tries(), 2);
    pass(Millis(1000));
    EXPECT_EQ(tries(), 3);
    // Once it goes up, it stays up with no further tries.
    std::filesystem::remove_all(h.dir / "focus-desk-wallpaper.json");
    h.background.refuse_wallpaper = false;
    pass(Millis(20'000));
    EXPECT_EQ(tries(), 4);
    EXPECT_EQ(h.background.wallpaper, (h.dir / "focus-plain.jpg").string());
    pass(Millis(60'000));
    EXPECT_EQ(tries(), 4);
  }
}

TEST(FocusWatcher, CalmDesktopKeptOnlyWhenSaved) {
  WatchHarness h;
  h.background.wallpaper = "/home/u/new.jpg";
  h.background.view = platform::IconView::kVisible;
  h.background.calls.clear();
  h.tick(19);
  EXPECT_TRUE(h.background.calls.empty());
  h.tick(20);
  // Not read as a copy: the copy of the user's wallpaper saved at the start stays theirs.
  EXPECT_EQ(h.background.calls, (std::vector<std::string>{"hide_icons", "color 2171942", "wallpaper "}));
}

TEST(FocusWatcher, BringsTheUserBackToTheSessionDesktop) {
  Harness h(2);
  h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
  const auto list = h.desktops.desktops();
  desktop::ExeCache cache;
  ASSERT_TRUE(h.desktops.switch_to(list[0].id));
  h.clear();
  h.sessions.focus_tick(cache, 1);  // odd pass: no check
  EXPECT_EQ(*h.desktops.current(), list[0].id);
  h.sessions.focus_tick(cache, 2);
  EXPECT_EQ(*h.desktops.current(), list[2].id);
  EXPECT_EQ(h.event_notes(), std::vector<std::string>{"desk"});
  // The agents' desktop is left alone.
  ASSERT_TRUE(h.desktops.rename(list[1].id, "Browser Search-Velq"));
  ASSERT_TRUE(h.desktops.switch_to(list[1].id));
  h.sessions.focus_tick(cache, 2);
  EXPECT_EQ(*h.desktops.current(), list[1].id);
  // The session's desktop is gone: the switch fails and the session gives it up.
  ASSERT_TRUE(h.desktops.remove(list[2].id, list[0].id));
  ASSERT_TRUE(h.desktops.switch_to(list[0].id));
  h.sessions.focus_tick(cache, 2);
  EXPECT_FALSE(h.running().desk);
  EXPECT_FALSE(read_session(*read_file(h.dir / "focus.json"))->desk);
}

TEST(FocusWatcher, PassAfterTheEndClosesALeftCover) {
  Harness h;
  COVER_STATE.set(CoverState{.kind = "ask", .shown = true});
  desktop::ExeCache cache;
  h.sessions.focus_tick(cache, 1);
  EXPECT_FALSE(COVER_STATE.copy());
  EXPECT_EQ(h.calls(), std::vector<std::string>{"cover hide"});
}

// A run killed during a session on its own desktop: the resumed session ends as an unbroken one
// would, with the wallpaper, or the root colour of another program's, that the root showed
// before the plain one.
TEST(FocusResume, AKilledRunsSessionPutsBackTheWallpaper) {
  struct Case {
    const char* name;
    std::string wallpaper;  // before the session; empty: a colour
    std::uint32_t colour;
    bool left_desk;  // the user was on the home desktop when the run was killed
  };
  const Case kCases[] = {
      {"on the session's desktop", "/home/u/sea.jpg", 0x663300, false},
      {"on the home desktop", "/home/u/sea.jpg", 0x663300, true},
      {"over another program's colour", "", 0x996633, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.background.wallpaper = c.wallpaper;
    h.background.colour = c.colour;
    h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
    const std::string plain = (h.dir / "focus-plain.jpg").string();
    ASSERT_EQ(h.background.wallpaper, plain);
    if (c.left_desk) {
      ASSERT_TRUE(h.desktops.switch_to(h.desktops.desktops()[0].id));
      desktop::ExeCache cache;
      h.sessions.focus_tick(cache, 1);
      ASSERT_EQ(h.background.wallpaper, c.wallpaper);
    }
    FOCUS_SESSION.set(std::nullopt);  // the run's memory is gone; its files and the root stay

    Sessions next{FocusPorts{h.app, h.control, h.windows, h.hiding, h.desktops, h.background,
                             h.programs, h.clock, h.dir.path(), h.ptys}};
    next.resume(*read_session(*read_file(h.dir / "focus.json")));
    h.background.wallpaper = c.left_desk ? c.wallpaper : plain;
    // Under a wallpaper the root's own colour is not seen: only a colour of ours is read back.
    if (!c.left_desk) h.background.colour = 0;
    h.background.calls.clear();
    ASSERT_TRUE(next.restore_after_focus());
    EXPECT_EQ(h.background.wallpaper, c.wallpaper);
    EXPECT_EQ(h.background.colour, c.colour);
    if (c.left_desk) {
      EXPECT_EQ(h.background.calls, std::vector<std::string>{"show_icons"});
    }
    EXPECT_FALSE(std::filesystem::exists(next.desk_wallpaper_file()));
  }
}

// A run killed after the plain wallpaper went up but before its session was saved leaves the
// plain one up with its record and no focus.json: the next session ends with the user's wallpaper.
TEST(FocusResume, ARunKilledBeforeItsSessionWasSavedLeavesTheWallpaperToTheNext) {
  Harness h;
  const std::string plain = (h.dir / "focus-plain.jpg").string();
  ASSERT_TRUE(write_file_replacing(plain, plain_wallpaper_jpeg()));
  ASSERT_TRUE(write_file_replacing(h.dir / "focus-desk-wallpaper.json",
                                   R"({"color":6697728,"wallpaper":"/home/u/sea.jpg"})"));
  h.background.wallpaper = plain;
  h.background.colour = 0;
  h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
  ASSERT_TRUE(h.running().desk);
  ASSERT_TRUE(h.sessions.restore_after_focus());
  EXPECT_EQ(h.background.wallpaper, "/home/u/sea.jpg");
  EXPECT_EQ(h.background.colour, 6697728u);
}

// A run killed after its changes but before its session was saved (here: the save fails and
// the run's memory goes): the next start's tidy gives back the desktops, the windows moved, the
// wallpaper and colour and the icon views.
TEST(FocusResume, TheTidyGivesBackAStartThatWasNeverSaved) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own);
    Harness h;
    h.desktops.unavailable = !own;
    const auto home = h.desktops.desktops()[0].id;
    h.window(1, 1, "/usr/share/code/code", "main.cpp - Code");
    std::filesystem::create_directories(h.dir / "focus.json" / "in the way");
    h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
    ASSERT_EQ(h.running().desk.has_value(), own);
    ASSERT_NE(h.background.wallpaper, "/home/u/sea.jpg");
    FOCUS_SESSION.set(std::nullopt);  // killed
    std::filesystem::remove_all(h.dir / "focus.json");

    Sessions next{FocusPorts{h.app, h.control, h.windows, h.hiding, h.desktops, h.background,
                             h.programs, h.clock, h.dir.path(), h.ptys}};
    next.tidy_unsaved();
    if (own) {
      EXPECT_EQ(h.desktops.desktops().size(), 1u);
      EXPECT_EQ(*h.desktops.current(), home);
      EXPECT_EQ(h.desktops.where(1), home);
    }
    EXPECT_EQ(h.background.wallpaper, "/home/u/sea.jpg");
    EXPECT_EQ(h.background.colour, 0x00663300u);
    EXPECT_EQ(h.background.view, platform::IconView::kVisible);
    EXPECT_FALSE(std::filesystem::exists(next.start_file()));
    EXPECT_FALSE(std::filesystem::exists(next.desk_wallpaper_file()));
  }
  // What the user set since the kill stays: nothing is put back over it.
  Harness h;
  h.desktops.unavailable = true;
  std::filesystem::create_directories(h.dir / "focus.json" / "in the way");
  h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
  FOCUS_SESSION.set(std::nullopt);
  h.background.wallpaper = "/home/u/new.jpg";
  h.background.calls.clear();
  h.sessions.tidy_unsaved();
  EXPECT_EQ(h.background.calls, std::vector<std::string>{"show_icons"});
  EXPECT_FALSE(std::filesystem::exists(h.sessions.start_file()));
}

// A run killed right after the window manager made the session's desktop, before the start
// knew its id: the next start's tidy finds it by the desktops recorded before and gives it back.
// Where the person added one as well, which one is ours is not known: both stay.
TEST(FocusResume, AStartKilledRightAfterItsDesktopWasMadeLeavesNoDesktop) {
  for (const bool person_added : {false, true}) {
    SCOPED_TRACE(person_added);
    Harness h(2);
    const auto home = *h.desktops.current();
    h.desktops.on_create = [] { throw std::runtime_error("killed"); };
    EXPECT_THROW(h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})"),
                 std::runtime_error);
    ASSERT_EQ(h.desktops.desktops().size(), 3u);
    ASSERT_FALSE(FOCUS_SESSION.copy());
    h.desktops.on_create = nullptr;
    std::optional<platform::DesktopId> added;
    if (person_added) added = *h.desktops.create();

    Sessions next{FocusPorts{h.app, h.control, h.windows, h.hiding, h.desktops, h.background,
                             h.programs, h.clock, h.dir.path(), h.ptys}};
    next.tidy_unsaved();
    const auto left = h.desktops.desktops();
    ASSERT_EQ(left.size(), person_added ? 4u : 2u);
    EXPECT_EQ(left[0].id, home);
    if (added) {
      EXPECT_EQ(left.back().id, *added);
    }
    EXPECT_EQ(*h.desktops.current(), home);
    EXPECT_FALSE(std::filesystem::exists(next.start_file()));
  }
}

// A run killed with its focus.json unreadable (torn, or of another shape): the desktop the
// session made, which carries the name we gave it, goes back with the person on it; desktops
// of the user's stay.
TEST(FocusResume, AnUnreadableRecordIsGivenBackFromTheDesktopsThemselves) {
  for (const char* text : {"", "{\"plan\":{\"goal\":\"g\",\"go", "{\"plan\":null}"}) {
    SCOPED_TRACE(text);
    Harness h(2);
    const auto home = *h.desktops.current();
    h.window(1, 1, "/usr/share/code/code", "main.cpp - Code");
    h.start(R"({"action":"start","plan":{"goal":"write the report","minutes":30}})");
    ASSERT_TRUE(h.running().desk);
    ASSERT_EQ(h.desktops.desktops().size(), 3u);
    ASSERT_NE(*h.desktops.current(), home);
    FOCUS_SESSION.set(std::nullopt);  // killed
    ASSERT_TRUE(write_file_replacing(h.dir / "focus.json", text));

    Sessions next{FocusPorts{h.app, h.control, h.windows, h.hiding, h.desktops, h.background,
                             h.programs, h.clock, h.dir.path(), h.ptys}};
    next.tidy_unsaved();
    ASSERT_EQ(h.desktops.desktops().size(), 2u);
    EXPECT_EQ(*h.desktops.current(), home);
    EXPECT_EQ(h.desktops.where(1), home);
    EXPECT_EQ(h.background.view, platform::IconView::kVisible);
  }
}

// A disk too full for the start's record: the session runs on the desktop as it is, so a run
// killed then leaves nothing to give back.
TEST(FocusStart, NoRecordOnDiskNoChangeToTheDesktop) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own);
    Harness h;
    h.desktops.unavailable = !own;
    const auto colour = h.background.colour;
    const auto wallpaper = h.background.wallpaper;
    Json answer;
    {
      fakes::FileSizeLimit full(16);
      answer = h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
    }
    EXPECT_EQ(answer["active"], true);
    EXPECT_EQ(answer["note"]["kind"], "started");
    EXPECT_FALSE(h.running().desk);
    EXPECT_FALSE(h.running().icons);
    EXPECT_EQ(h.desktops.desktops().size(), 1u);
    EXPECT_EQ(std::count(h.desktops.calls.begin(), h.desktops.calls.end(), "create"), 0);
    EXPECT_EQ(h.background.view, platform::IconView::kVisible);
    EXPECT_EQ(h.background.colour, colour);
    EXPECT_EQ(h.background.wallpaper, wallpaper);
  }
}

// Resume gives back the wallpaper under our plain one also when the session gave its desktop
// up as the run was killed, but never puts the recorded one over a wallpaper set while the app
// was down.
TEST(FocusResume, ThePlainWallpaperGoesOnlyWhereItIsStillUp) {
  struct Case {
    bool desk_given_up;
    bool set_meanwhile;
    std::string after;  // the wallpaper after the resumed session's end
  };
  const Case kCases[] = {
      {true, false, "/home/u/sea.jpg"},
      {false, true, "/home/u/new.jpg"},
      {true, true, "/home/u/new.jpg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.desk_given_up) + std::to_string(c.set_meanwhile));
    Harness h;
    h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
    ASSERT_EQ(h.background.wallpaper, (h.dir / "focus-plain.jpg").string());
    // Killed in the pass that gave the desktop up: its record says so, the plain one is up.
    Session saved = h.running();
    if (c.desk_given_up) saved.desk.reset();
    ASSERT_TRUE(write_focus_record(h.dir / "focus.json", saved));
    FOCUS_SESSION.set(std::nullopt);
    if (c.set_meanwhile) h.background.wallpaper = "/home/u/new.jpg";

    Sessions next{FocusPorts{h.app, h.control, h.windows, h.hiding, h.desktops, h.background,
                             h.programs, h.clock, h.dir.path(), h.ptys}};
    next.resume(*read_session(*read_file(h.dir / "focus.json")));
    desktop::ExeCache cache;
    next.focus_tick(cache, 1);
    ASSERT_TRUE(next.restore_after_focus());
    EXPECT_EQ(h.background.wallpaper, c.after);
    EXPECT_FALSE(std::filesystem::exists(next.desk_wallpaper_file()));
  }
}

// The next start with no session saved puts back what that run left: the wallpaper under the
// plain one and the icon views; a record whose plain wallpaper is no longer up only goes.
TEST(FocusResume, TheNextStartTidiesWhatAnUnsavedRunLeft) {
  for (const bool plain_up : {true, false}) {
    SCOPED_TRACE(plain_up);
    Harness h;
    const std::string plain = (h.dir / "focus-plain.jpg").string();
    ASSERT_TRUE(write_file_replacing(h.dir / "focus-desk-wallpaper.json",
                                     R"({"color":6697728,"wallpaper":"/home/u/sea.jpg"})"));
    h.background.wallpaper = plain_up ? plain : "/home/u/other.jpg";
    h.background.calls.clear();
    h.sessions.tidy_unsaved();
    const std::vector<std::string> put_back = {"color 6697728", "wallpaper /home/u/sea.jpg",
                                               "show_icons"};
    const std::vector<std::string> left = {"show_icons"};
    EXPECT_EQ(h.background.calls, plain_up ? put_back : left);
    EXPECT_EQ(h.background.wallpaper, plain_up ? "/home/u/sea.jpg" : "/home/u/other.jpg");
    EXPECT_FALSE(std::filesystem::exists(h.dir / "focus-desk-wallpaper.json"));
  }
  {
    // The recorded wallpaper's file is gone: the colour, never the plain one left up.
    Harness h;
    const std::string plain = (h.dir / "focus-plain.jpg").string();
    ASSERT_TRUE(write_file_replacing(h.dir / "focus-desk-wallpaper.json",
                                     R"({"color":6697728,"wallpaper":"/home/u/gone.jpg"})"));
    h.background.wallpaper = plain;
    h.background.missing_wallpaper = "/home/u/gone.jpg";
    h.sessions.tidy_unsaved();
    EXPECT_EQ(h.background.wallpaper, "");
    EXPECT_EQ(h.background.colour, 6697728u);
  }
  {
    // A session running (or started first) owns what is on screen: nothing is touched.
    Harness h;
    h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
    ASSERT_TRUE(h.running().desk);
    ASSERT_TRUE(std::filesystem::exists(h.dir / "focus-desk-wallpaper.json"));
    h.background.calls.clear();
    h.sessions.tidy_unsaved();
    EXPECT_TRUE(h.background.calls.empty());
    EXPECT_TRUE(std::filesystem::exists(h.dir / "focus-desk-wallpaper.json"));
  }
  Harness h;  // no record: only the marked icon views
  h.background.calls.clear();
  h.sessions.tidy_unsaved();
  EXPECT_EQ(h.background.calls, std::vector<std::string>{"show_icons"});
}

// A record of what the root showed that cannot be read counts as none: with the plain wallpaper
// still up, the end puts back the colour, and nothing that a broken record names is shown.
// With no record of the user's wallpaper on disk (the folder refuses it) the plain one is not
// put up: a run killed then could not give the user's back.
TEST(FocusResume, NoWallpaperRecordNoPlainWallpaper) {
  Harness h;
  std::filesystem::create_directories(h.dir / "focus-desk-wallpaper.json" / "in the way");
  h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
  ASSERT_TRUE(h.running().desk);
  EXPECT_EQ(h.background.wallpaper, "/home/u/sea.jpg");
  ASSERT_TRUE(h.sessions.restore_after_focus());
  EXPECT_EQ(h.background.wallpaper, "/home/u/sea.jpg");
}

TEST(FocusResume, AnUnreadableWallpaperRecordIsNone) {
  const std::vector<std::string> kRecords = {
      "/home/u/sea.jpg", R"({"wallpaper":"/home/u/sea.jpg"})",
      R"({"wallpaper":5,"color":0})", R"({"wallpaper":"/x.jpg","color":4294967296})",
      R"({"wallpaper":"/x.jpg","color":-1})", std::string(70 << 10, ' ') + "{}"};
  for (const auto& record : kRecords) {
    SCOPED_TRACE(record.substr(0, 40));
    Harness h;
    h.start(R"({"action":"start","plan":{"goal":"g","minutes":30}})");
    FOCUS_SESSION.set(std::nullopt);
    Sessions next{FocusPorts{h.app, h.control, h.windows, h.hiding, h.desktops, h.background,
                             h.programs, h.clock, h.dir.path(), h.ptys}};
    ASSERT_TRUE(write_file_replacing(next.desk_wallpaper_file(), record));
    next.resume(*read_session(*read_file(h.dir / "focus.json")));
    h.background.calls.clear();
    ASSERT_TRUE(next.restore_after_focus());
    EXPECT_EQ(h.background.calls,
              (std::vector<std::string>{"color 6697728", "wallpaper ", "show_icons"}));
    EXPECT_FALSE(std::filesystem::exists(next.desk_wallpaper_file()));
  }
}

TEST(FocusResume, SavedSessions) {
  Harness h;
  auto focus = make_focus(FocusPorts{h.app, h.control, h.windows, h.hiding, h.desktops,
                                     h.background, h.programs, h.clock, h.dir.path(), h.ptys});
  EXPECT_EQ(focus->resume_saved("{}"), std::optional<std::int64_t>(0));
  EXPECT_TRUE(FOCUS_SESSION.copy());
  EXPECT_EQ(focus->resume_saved(R"({"plan":{"goal":"a","goal":"b"}})"), std::nullopt);
  EXPECT_EQ(focus->resume_saved(R"({"deadline":5})"), std::optional<std::int64_t>(5));
}

}  // namespace
}  // namespace velq::focus
