#include "desktop/vdesk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fakes/fake_clock.h"
#include "fakes/fake_virtual_desktops.h"

namespace velq::desktop {
namespace {

using fakes::FakeVirtualDesktops;

class FakeAgentWindows final : public AgentWindowPort {
 public:
  struct Listed {
    Window window;
    bool cloaked = false;
    std::int32_t frame_x = 100;
  };
  std::vector<Listed> listed;
  std::vector<std::string> calls;

  std::vector<Window> app_windows(bool include_cloaked) override {
    std::vector<Window> out;
    for (const auto& l : listed) {
      if (include_cloaked || !l.cloaked) out.push_back(l.window);
    }
    return out;
  }
  std::optional<std::int32_t> frame_x(NativeWindow window) override {
    for (const auto& l : listed) {
      if (l.window.handle == window) return l.frame_x;
    }
    return std::nullopt;
  }
  bool move_window(NativeWindow window, std::int32_t x, std::int32_t y) override {
    calls.push_back("move " + std::to_string(window) + " " + std::to_string(x) + "," +
                    std::to_string(y));
    return true;
  }
  void set_foreground(NativeWindow window) override {
    calls.push_back("front " + std::to_string(window));
  }
};

// Start times of the "running" processes; a missing pid is not running.
struct Processes {
  std::map<std::uint32_t, std::uint64_t> start;
  StartTimeReader reader() {
    return [this](std::uint32_t pid) -> std::optional<std::uint64_t> {
      auto it = start.find(pid);
      if (it == start.end()) return std::nullopt;
      return it->second;
    };
  }
};

struct Rig {
  FakeVirtualDesktops desktops{2};
  FakeAgentWindows windows;
  Processes processes;
  fakes::FakeClock clock;
  Ziduvizs z{desktops, windows, processes.reader(), clock};

  Json call(const Json& args) { return z.desktops_tool(args, Json{{"error", "unknown"}}); }
  std::size_t agent_desktops() {
    std::size_t n = 0;
    for (const auto& d : desktops.desktops()) n += d.name == kAgentZiduvizName;
    return n;
  }
};

TEST(TrackedPidsTest, KeepsNonNegativeIntegersOnceNewest256) {
  Processes processes;
  TrackedPids tracked(processes.reader());
  tracked.add(Json::parse(R"([12, 12, -5, 3.5, 40, "7"])"));
  EXPECT_EQ(tracked.pids(), (std::vector<std::uint32_t>{12, 40}));

  Json many = Json::array();
  for (std::uint32_t i = 1000; i < 1300; ++i) many.push_back(i);
  tracked.add(many);
  const auto pids = tracked.pids();
  ASSERT_EQ(pids.size(), 256u);
  EXPECT_EQ(pids.front(), 1044u);
  EXPECT_EQ(pids.back(), 1299u);

  tracked.add(Json::parse("[4294967301]"));  // 2^32 + 5: its low 32 bits
  EXPECT_EQ(tracked.pids().back(), 5u);
}

TEST(TrackedPidsTest, AReusedIdMatchesOnlyWhenGivenAgain) {
  Processes processes;
  processes.start[12] = 500;
  TrackedPids tracked(processes.reader());
  tracked.add(Json::parse("[12]"));
  EXPECT_TRUE(tracked.matches(12));
  processes.start[12] = 900;  // the program ended and another one got its id
  EXPECT_FALSE(tracked.matches(12));
  tracked.add(Json::parse("[12]"));
  EXPECT_TRUE(tracked.matches(12));
  EXPECT_EQ(tracked.pids().size(), 1u);
  processes.start.erase(12);
  EXPECT_FALSE(tracked.matches(12));
}

TEST(ZiduvizIdTest, TextAndParse) {
  DesktopId guid;
  const std::uint8_t bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::copy(std::begin(bytes), std::end(bytes), guid.bytes.begin());
  EXPECT_EQ(Ziduvizs::ziduviz_id_text(guid), "0123456789abcdef0123456789abcdef");

  DesktopId low;
  low.bytes[15] = 0x1f;
  struct Case {
    std::string_view text;
    std::optional<DesktopId> id;
  };
  const Case kCases[] = {
      {"0123456789abcdef0123456789abcdef", guid},
      {"+0123456789ABCDEF0123456789ABCDEF", guid},
      {"1f", low},
      {"0001f", low},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1f", std::nullopt},
      {"0x1f", std::nullopt},
      {"++1f", std::nullopt},
      {"10123456789abcdef0123456789abcdef", std::nullopt},
      {"1f ", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(parse_ziduviz_id(c.text), c.id) << c.text;
}

TEST(ZiduvizsTest, LookUpsByIdAndSwitch) {
  Rig rig;
  const auto second = rig.desktops.desktops()[1].id;
  const std::string text = Ziduvizs::ziduviz_id_text(second);
  EXPECT_EQ(rig.z.ziduviz_by_id(text), second);
  EXPECT_EQ(rig.z.ziduviz_by_id("ffff"), std::nullopt);
  EXPECT_TRUE(rig.z.switch_ziduviz(text));
  EXPECT_EQ(rig.z.current_ziduviz_id(), text);
  EXPECT_FALSE(rig.z.switch_ziduviz("ffff"));
}

TEST(ZiduvizsTest, AgentDesktopFoundOnlyByExactName) {
  Rig rig;
  ASSERT_TRUE(rig.desktops.rename(rig.desktops.desktops()[1].id, "browser search-velq"));
  EXPECT_EQ(rig.z.find_agent_ziduviz(), std::nullopt);
  const auto made = rig.z.agent_ziduviz();
  ASSERT_TRUE(made);
  EXPECT_EQ(rig.desktops.desktops().size(), 3u);
  EXPECT_EQ(rig.z.agent_ziduviz(), made);  // found, not made again
  EXPECT_EQ(rig.desktops.desktops().size(), 3u);
}

TEST(ZiduvizsTest, AFailedNamingIsRetriedOnTheSameDesktop) {
  Rig rig;
  rig.desktops.rename_failures = 3;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.z.agent_ziduviz(), std::nullopt);
  EXPECT_EQ(rig.desktops.desktops().size(), 3u);  // one desktop made, not three
  const auto named = rig.z.agent_ziduviz();
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, rig.desktops.desktops()[2].id);
  EXPECT_EQ(rig.agent_desktops(), 1u);

  // The unnamed desktop went away meanwhile: a new one is made.
  Rig gone;
  gone.desktops.rename_failures = 1;
  EXPECT_EQ(gone.z.agent_ziduviz(), std::nullopt);
  ASSERT_TRUE(gone.desktops.remove(gone.desktops.desktops()[2].id, gone.desktops.desktops()[0].id));
  EXPECT_TRUE(gone.z.agent_ziduviz());
  EXPECT_EQ(gone.desktops.desktops().size(), 3u);
}

TEST(ZiduvizsTest, ToolActions) {
  Rig rig;
  rig.processes.start = {{40, 1}, {41, 1}};
  // Nothing tracked: nothing moved and no desktop made.
  EXPECT_EQ(rig.call(Json{{"action", "away"}}),
            Json::parse(R"({"ziduviz": "Browser Search-Velq", "done": true, "moved": 0})"));
  EXPECT_EQ(rig.desktops.desktops().size(), 2u);

  rig.windows.listed = {{{7, 40}, false, -32000}, {{8, 41}, false, -19999}, {{9, 99}}};
  EXPECT_EQ(rig.call(Json{{"action", "away"}, {"pids", {40, 41}}})["moved"], 2);
  const auto agents = rig.z.find_agent_ziduviz();
  ASSERT_TRUE(agents);
  EXPECT_EQ(rig.desktops.where(7), agents);
  EXPECT_EQ(rig.desktops.where(9), std::nullopt);
  EXPECT_EQ(rig.windows.calls, (std::vector<std::string>{"move 7 40,40"}));

  rig.windows.calls.clear();
  rig.windows.listed[0].cloaked = rig.windows.listed[1].cloaked = true;
  EXPECT_EQ(rig.call(Json{{"action", "show"}}), Json::parse(R"({"done": true, "shown": 2})"));
  EXPECT_EQ(rig.desktops.where(7), rig.desktops.current().value());
  EXPECT_EQ(rig.windows.calls,
            (std::vector<std::string>{"move 7 80,80", "move 8 80,80", "front 7"}));
  EXPECT_EQ(rig.call(Json::object())["shown"], true);

  for (const char* bad : {R"({"action": "keep"})", R"({"action": "keep", "window": 3.5})",
                          R"({"action": "give", "window": "12"})",
                          R"({"action": "keep", "window": 9223372036854775808})"}) {
    EXPECT_EQ(rig.call(Json::parse(bad)), Json::parse(R"({"error": "Say which window."})")) << bad;
  }
  EXPECT_EQ(rig.call(Json{{"action", "keep"}, {"window", 9}}),
            Json::parse(R"({"ziduviz": "Browser Search-Velq", "done": true})"));
  EXPECT_EQ(rig.desktops.where(9), agents);
  rig.desktops.refuse_moves = {9};
  rig.windows.calls.clear();
  EXPECT_EQ(rig.call(Json{{"action", "give"}, {"window", 9}}),
            Json::parse(R"({"ziduviz": "yours", "done": false})"));
  EXPECT_TRUE(rig.windows.calls.empty());
  rig.desktops.refuse_moves.clear();
  EXPECT_EQ(rig.call(Json{{"action", "give"}, {"window", 9}})["done"], true);
  EXPECT_EQ(rig.windows.calls, (std::vector<std::string>{"front 9"}));

  EXPECT_EQ(rig.call(Json{{"action", "fly"}}), Json::parse(R"({"error": "unknown"})"));
}

TEST(ZiduvizsTest, StatusWithoutDesktopService) {
  Rig rig;
  rig.desktops.unavailable = true;
  EXPECT_EQ(rig.call(Json{{"action", "status"}}),
            Json::parse(R"({"agent": "Browser Search-Velq", "desktops": [], "shown": false,
                           "supported": false})"));
}

TEST(ZiduvizsTest, AManagerThatRefusesADesktopIsAskedOnce) {
  Rig rig;
  rig.desktops.refuses_new = true;
  rig.processes.start = {{40, 1}};
  rig.windows.listed = {{{7, 40}}};
  EXPECT_EQ(rig.call(Json{{"action", "status"}})["supported"], true);
  rig.z.tracked().add(Json::parse("[40]"));
  for (int pass = 0; pass < 3; ++pass) rig.z.watch_pass();
  EXPECT_EQ(rig.call(Json{{"action", "keep"}, {"window", 7}}),
            Json::parse(R"({"ziduviz": "Browser Search-Velq", "done": false})"));
  EXPECT_EQ(std::count(rig.desktops.calls.begin(), rig.desktops.calls.end(), "create"), 1);
  EXPECT_EQ(rig.desktops.where(7), std::nullopt);
  EXPECT_EQ(rig.call(Json{{"action", "status"}}),
            Json::parse(R"({"agent": "Browser Search-Velq", "desktops": ["", ""],
                           "shown": false, "supported": false})"));
}

TEST(ZiduvizsTest, WatchGathersUntilShown) {
  Rig rig;
  rig.processes.start = {{40, 1}};
  rig.windows.listed = {{{7, 40}}};
  rig.z.watch_pass();  // nothing tracked yet
  EXPECT_TRUE(rig.desktops.calls.empty());
  rig.z.tracked().add(Json::parse("[40]"));
  rig.z.watch_pass();
  EXPECT_EQ(rig.desktops.where(7), rig.z.find_agent_ziduviz());
  rig.call(Json{{"action", "show"}});
  rig.desktops.calls.clear();
  rig.z.watch_pass();
  EXPECT_TRUE(rig.desktops.calls.empty());
}

}  // namespace
}  // namespace velq::desktop
