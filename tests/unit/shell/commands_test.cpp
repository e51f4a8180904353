#include <gtest/gtest.h>

#include "auth/account.h"
#include "shell_harness.h"

namespace velq::shell {
namespace {

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { h.start(); }
  ShellHarness h;
};

TEST_F(CommandsTest, NamesAreMatchedExactly) {
  // A name the handler declines is the framework's to answer, with its "not found" text.
  for (const char* name : {"Press", "press ", "pres", "PRESS", "", "pc_call2"}) {
    EXPECT_FALSE(h.begin_call(name, R"({"action":"x"})")->handled) << name;
  }
  EXPECT_EQ(h.call("press", R"({"action":"x"})"), ok("null"));
}

TEST_F(CommandsTest, ArgumentErrorsHaveOneFrame) {
  struct Case {
    const char* name;
    const char* body;
    bool bytes;
    const char* answer;
  };
  const Case kCases[] = {
      {"press", "{}", false,
       "invalid args `action` for command `press`: command press missing required key action"},
      {"press", R"({"action":5})", false,
       "invalid args `action` for command `press`: invalid type: integer `5`, expected a string"},
      {"press", R"({"action":null})", false,
       "invalid args `action` for command `press`: invalid type: null, expected a string"},
      {"press", "raw", true,
       "invalid args `action` for command `press`: command press expected a value for key action "
       "but the IPC call used a bytes payload"},
      {"automate", R"({"on":"yes"})", false,
       "invalid args `on` for command `automate`: invalid type: string \"yes\", expected a boolean"},
      {"pill", R"({"rect":[1,2,3]})", false,
       "invalid args `rect` for command `pill`: invalid length 3, expected an array of length 4"},
      {"pill", R"({"rect":{"x":1}})", false,
       "invalid args `rect` for command `pill`: invalid type: map, expected an array of length 4"},
      {"tasks_rect", R"({"rect":[1,2,"3",4]})", false,
       "invalid args `rect` for command `tasks_rect`: invalid type: string \"3\", expected f64"},
      {"finish", R"({"text":7})", false,
       "invalid args `text` for command `finish`: invalid type: integer `7`, expected a string"},
      {"keep_tokens", R"({"tokens":{}})", false,
       "invalid args `clientId` for command `keep_tokens`: command keep_tokens missing required "
       "key clientId"},
      {"keep_tokens", R"({"clientId":"c","tokens":"t"})", false,
       "invalid args `tokens` for command `keep_tokens`: invalid type: string \"t\", expected "
       "struct Tokens"},
      {"save_settings", R"({"settings":"x"})", false,
       "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected "
       "struct Settings"},
      {"save_settings", R"({"settings":{"edge":"a","edge":"b"}})", false,
       "invalid args `settings` for command `save_settings`: duplicate field `edge`"},
      {"open_url", "{}", false,
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      // Task commands answer their own argument errors.
      {"pc_call", R"({"args":{}})", false,
       "invalid args `command` for command `pc_call`: command pc_call missing required key command"},
      {"pc_call", R"({"command":"run"})", false,
       "invalid args `args` for command `pc_call`: command pc_call missing required key args"},
      {"focus", "{}", false,
       "invalid args `args` for command `focus`: command focus missing required key args"},
      {"pick_folder", R"({"folder":1})", false,
       "invalid args `folder` for command `pick_folder`: invalid type: integer `1`, expected a "
       "string"},
      {"listen", R"({"channel":"7"})", false,
       "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
      {"listen", R"({"channel":"__CHANNEL__:x1"})", false,
       "invalid channel value `__CHANNEL__:x1`, expected a string in the `__CHANNEL__:ID` format"},
      {"listen", R"({"channel":3})", false,
       "invalid args `channel` for command `listen`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : kCases) EXPECT_EQ(h.call(c.name, c.body, c.bytes), error(c.answer)) << c.body;
}

TEST_F(CommandsTest, OptionalArgumentsAndExtraMembers) {
  EXPECT_EQ(h.call("finish", "{}"), ok("null"));
  EXPECT_EQ(h.call("finish", R"({"text":null})"), ok("null"));
  EXPECT_EQ(h.call("undo_paste", R"({"text":null,"other":[1]})"), ok("null"));
  EXPECT_EQ(h.call("press", R"({"action":"hub","x":1})"), ok("null"));
  EXPECT_EQ(h.call("settings", "raw", true).ok, true);  // no arguments to read
}

TEST_F(CommandsTest, RectanglesAreStoredAsReceived) {
  EXPECT_EQ(h.call("pill", R"({"rect":[-4.5,2,300,1e3]})"), ok("null"));
  EXPECT_EQ(h.shell->velq().bar_rect.copy(), (Rect4{-4.5, 2, 300, 1000}));
  EXPECT_EQ(h.call("tasks_rect", R"({"rect":[1,2,3,4]})"), ok("null"));
  EXPECT_EQ(h.call("tasks_rect", R"({"rect":[5,6,7,8]})"), ok("null"));
  EXPECT_EQ(TASKS_RECT.copy(), (Rect4{5, 6, 7, 8}));
}

TEST_F(CommandsTest, TaskCommandsAnswerFromTheirTask) {
  EXPECT_EQ(h.call("pc_call", R"({"command":"run","args":null})"),
            ok(R"({"args":null,"command":"run"})"));
  const Reply broken = h.call("pc_call", R"({"command":"explode","args":{}})");
  ASSERT_TRUE(broken.ok);
  EXPECT_NE(broken.text.find("tool blew up"), std::string::npos) << broken.text;
  EXPECT_EQ(h.call("pc_call", R"({"command":"run","args":{}})").ok, true);  // still served
  EXPECT_EQ(h.call("focus", R"({"args":{"action":"state"}})"),
            ok(R"({"echo":{"action":"state"}})"));
  h.focus.throw_in_tool = true;
  const Reply failed = h.call("focus", R"({"args":{}})");
  EXPECT_TRUE(failed.ok && failed.text.find("\"error\"") != std::string::npos) << failed;
  EXPECT_EQ(h.call("open_callback"), ok("43123"));
  EXPECT_EQ(h.call("await_code"), ok("\"code=abc&state=x\""));
}

TEST_F(CommandsTest, SignInCommandsPassThrough) {
  EXPECT_EQ(h.call("origin"), ok("\"https://cloud.velquor.test\""));
  EXPECT_EQ(h.call("signed_in"), ok("false"));
  EXPECT_EQ(h.call("token_state"), ok(R"({"signedOut":true})"));
  EXPECT_EQ(h.call("keep_tokens", R"({"clientId":"c","tokens":{"access_token":"a"}})"), ok("null"));
  EXPECT_EQ(h.auth.calls.back(), R"(keep c {"access_token":"a"})");
  EXPECT_EQ(h.call("token_failed"), ok("null"));
  EXPECT_EQ(h.auth.calls.back(), "failed");
  EXPECT_EQ(h.call("token_failed", R"({"token":"a"})"), ok("null"));
  EXPECT_EQ(h.auth.calls.back(), "failed a");
  EXPECT_FALSE(h.call("token_failed", R"({"token":5})").ok);
}

// A keyring that stays locked: the hub shows once with the refusal that tells the person to
// unlock it, and again only after a token was served in between.
TEST_F(CommandsTest, LockedKeyringShowsTheHubOnce) {
  const std::string locked = auth::kKeyringLocked;
  h.auth.token_errors = {auth::kTokenNotAvailableYet, locked, locked};
  h.app.edit("hub", [](fakes::OwnWindow& w) { w.visible = false; });
  EXPECT_FALSE(h.call("token_state").ok);
  EXPECT_FALSE(h.app.window("hub").visible);
  Reply refused = h.call("token_state");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, locked);
  EXPECT_TRUE(h.app.window("hub").visible);
  h.app.edit("hub", [](fakes::OwnWindow& w) { w.visible = false; });
  EXPECT_FALSE(h.call("token_state").ok);
  EXPECT_FALSE(h.app.window("hub").visible);  // the person hid it: not shown again at once
  EXPECT_EQ(h.call("token_state"), ok(R"({"signedOut":true})"));
  h.auth.token_errors = {locked};
  EXPECT_FALSE(h.call("token_state").ok);
  EXPECT_TRUE(h.app.window("hub").visible);
}

TEST_F(CommandsTest, MicrophonesListNamesOrNothing) {
  h.mics.names = std::vector<std::string>{"USB Mic", "Headset"};
  EXPECT_EQ(h.call("microphones"), ok(R"(["USB Mic","Headset"])"));
  h.mics.names.reset();  // the audio layer fails
  EXPECT_EQ(h.call("microphones"), ok("[]"));
}

TEST_F(CommandsTest, OpenUrlOpensOnlyTheProductsPages) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case kCases[] = {
      {"https://cloud.velquor.test/api/auth/google/start?x=1", true},
      {"https://cloud.velquor.test", true},
      {"https://cloud.velquor.test#top", true},
      {"https://velquor.test/privacy/", true},
      {"https://velquor.test?x", true},
      {"https://cloud.velquor.test.evil.example/", false},
      {"https://cloud.velquor.testx", false},
      {"https://velquor.test.evil/", false},
      {"HTTPS://cloud.velquor.test/", false},
      {"https://example.com/https://cloud.velquor.test/", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : kCases) {
    const Reply r = h.call("open_url", std::string(R"({"url":")") + c.url + "\"}");
    if (c.opened) {
      EXPECT_EQ(r, ok("null")) << c.url;
    } else {
      EXPECT_EQ(r, error("Velquor Ziduviz only opens Velquor's own pages.")) << c.url;
    }
  }
  EXPECT_EQ(h.urls.opened.size(), 5u);
  h.urls.failure = "No such file or directory (os error 2)";
  EXPECT_EQ(h.call("open_url", R"({"url":"https://velquor.test/"})"),
            error("No such file or directory (os error 2)"));
}

TEST_F(CommandsTest, OpenPageNavigatesOnlyACloudPageAndAlwaysShowsTheHub) {
  h.app.edit("hub", [](fakes::OwnWindow& w) { w.visible = false; });
  EXPECT_EQ(h.call("open_page", R"({"path":"/c/42"})"), ok("null"));
  EXPECT_TRUE(h.app.window("hub").navigations.empty());  // the local start page stays
  EXPECT_TRUE(h.app.window("hub").visible);

  h.app.edit("hub", [](fakes::OwnWindow& w) { w.url = "https://cloud.velquor.test/agents?x=1#y"; });
  EXPECT_EQ(h.call("open_page", R"({"path":"/c/42"})"), ok("null"));
  EXPECT_EQ(h.app.window("hub").url, "https://cloud.velquor.test/c/42");
  EXPECT_EQ(h.call("open_page", R"({"path":"/new?model=ziduviz_search&prompt=a%20b"})"), ok("null"));
  EXPECT_EQ(h.app.window("hub").url,
            "https://cloud.velquor.test/new?model=ziduviz_search&prompt=a%20b");
}

TEST_F(CommandsTest, SettingsAnswerInFieldOrder) {
  const Reply r = h.call("settings");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text.rfind(R"({"shortcut":["Ctrl","Win"],"shortcuts":[],"microphone":null,"edge":"left","device":")", 0), 0u)
      << r.text;
}

// The hub says the desktop's unfinished set-up from the settings answer, and nothing when the
// set-up is done.
TEST(CommandsDesktopNote, TheSettingsAnswerCarriesTheDesktopsSentence) {
  for (const std::string note : {"", "Log out and in once."}) {
    ShellHarness h;
    h.desktop_note = note;
    h.start();
    const Reply r = h.call("settings");
    ASSERT_TRUE(r.ok);
    const Json answer = Json::parse(r.text);
    EXPECT_EQ(answer.value("desktop_note", ""), note) << r.text;
  }
}

TEST_F(CommandsTest, SaveSettingsKeepsDeviceAndFoldersAndTellsEveryPage) {
  const Settings before = h.shell->settings().get();
  h.app.take_events();
  EXPECT_EQ(h.call("save_settings",
                   R"({"settings":{"edge":"bottom","device":"ffff","folder":"/elsewhere","shortcuts":[["Alt","F9"]]}})"),
            ok("null"));
  const Settings after = h.shell->settings().get();
  EXPECT_EQ(after.edge, "bottom");
  EXPECT_EQ(after.shortcut, (std::vector<std::string>{"Ctrl", "Win"}));
  EXPECT_EQ(after.device, before.device);
  EXPECT_EQ(after.folder, before.folder);
  EXPECT_EQ(load_settings_file(h.settings_file()), after);
  EXPECT_EQ(h.keys.tables.back(),
            (std::vector<std::vector<std::string>>{{"Ctrl", "Win"}, {"Alt", "F9"}}));
  const auto events = h.app.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "*");
  EXPECT_EQ(events[0].second, "settings " + to_json_text(settings_json(after)));
  // The bar moved to the bottom edge: 360 x 190 at the bottom centre of 1920 x 1040.
  EXPECT_EQ(h.app.window("bar").outer.y, 850);
  EXPECT_EQ(h.app.window("bar").height, 190u);
}

TEST_F(CommandsTest, SaveSettingsFailureKeepsTheOldRecordButTheNewShortcuts) {
  const Settings before = h.shell->settings().get();
  // A folder where settings.json must go makes the replace fail.
  std::filesystem::remove(h.root / "data" / "settings.json");
  std::filesystem::create_directories(h.root / "data" / "settings.json" / "x");
  const Reply r = h.call("save_settings", R"({"settings":{"shortcut":["F8"],"edge":"right"}})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("(os error "), std::string::npos) << r.text;
  EXPECT_EQ(h.shell->settings().get(), before);
  EXPECT_EQ(h.keys.tables.back(), (std::vector<std::vector<std::string>>{{"F8"}}));
  EXPECT_EQ(h.call("settings").text, to_json_text(settings_json(before)));
}

// Under a keyboard that reports no chord of modifiers alone, the default shortcut works as
// Ctrl+Win+Space: registered, shown to the pages, and the file keeps the person's Ctrl+Win
// however often the pages send back what they were shown.
TEST(CommandsInEffect, TheDefaultShortcutInEffectIsShownAndTheFileKeepsTheDefault) {
  using Keys = std::vector<std::string>;
  using Tables = std::vector<std::vector<std::string>>;
  ShellHarness h;
  h.modifier_chords = false;
  h.start();
  const Keys in_effect{"Ctrl", "Win", "Space"};
  EXPECT_EQ(h.keys.tables.back(), (Tables{in_effect}));
  EXPECT_EQ(Json::parse(h.call("settings").text)["shortcut"], Json(in_effect));

  h.app.take_events();
  const Reply sent = h.call("save_settings",
                            R"({"settings":{"shortcut":["Ctrl","Win","Space"],"edge":"right"}})");
  EXPECT_EQ(sent, ok("null"));
  EXPECT_EQ(load_settings_file(h.settings_file()).shortcut, (Keys{"Ctrl", "Win"}));
  EXPECT_EQ(load_settings_file(h.settings_file()).edge, "right");
  EXPECT_EQ(h.keys.tables.back(), (Tables{in_effect}));
  const auto events = h.app.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Json::parse(events[0].second.substr(events[0].second.find('{')))["shortcut"],
            Json(in_effect));

  // A chord of the person's own, modifiers alone too, is stored and registered as it is.
  for (const Keys& own : {Keys{"Alt", "F9"}, Keys{"Ctrl", "Shift"}}) {
    const OrderedJson body{{"settings", OrderedJson{{"shortcut", own}}}};
    EXPECT_EQ(h.call("save_settings", to_json_text(body)), ok("null"));
    EXPECT_EQ(load_settings_file(h.settings_file()).shortcut, own);
    EXPECT_EQ(h.keys.tables.back(), (Tables{own}));
    EXPECT_EQ(Json::parse(h.call("settings").text)["shortcut"], Json(own));
  }
}

}  // namespace
}  // namespace velq::shell
