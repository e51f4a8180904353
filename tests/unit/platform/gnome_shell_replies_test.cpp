// The GNOME Shell extension's replies as the GNOME Wayland back ends read them, the chords they
// grab, the keys they send, and the extension's installed files.
#include <gtest/gtest.h>

#include "base/json.h"
#include "fakes/fake_input.h"
#include "fakes/fake_window_list.h"
#include "platform/wayland/gnome/gnome_backends.h"
#include "platform/wayland/gnome/gnome_extension.h"
#include "platform/wayland/gnome/gnome_shell.h"

namespace velq::platform::gnome {
namespace {

constexpr const char* kWindow = R"({"id":"12","title":"Notes","wm_class":"org.gnome.TextEditor",
  "wm_class_instance":"text-editor","pid":4242,"x":10,"y":20,"width":640,"height":480,
  "buffer":[0,10,660,500],"workspace":1,"other_workspace":true,"focus":true,"maximized":false,
  "minimized":false,"fullscreen":false,"normal":true,"skip_taskbar":false,"transient":false,
  "decorated":false,"closable":true,"wayland":true,"xid":0})";

TEST(GnomeShellRepliesTest, AWindowIsReadWithEveryFact) {
  const auto windows = parse_windows(std::string("[") + kWindow + "]");
  ASSERT_TRUE(windows.has_value()) << windows.error();
  ASSERT_EQ(windows->size(), 1u);
  const ShellWindow& w = (*windows)[0];
  EXPECT_EQ(w.id, 12u);
  EXPECT_EQ(w.title, "Notes");
  EXPECT_EQ(w.pid, 4242u);
  EXPECT_EQ(w.frame, (Rect{10, 20, 640, 480}));
  EXPECT_EQ(w.buffer, (Rect{0, 10, 660, 500}));
  EXPECT_EQ(w.workspace, 1);
  EXPECT_TRUE(w.focus && w.normal && w.closable && w.wayland && w.other_workspace);
  const WindowState s = state_of(w);
  EXPECT_TRUE(s.exists && s.other_desktop && s.closable && s.ewmh);
  EXPECT_FALSE(s.tool || s.owned || s.minimized);
}

TEST(GnomeShellRepliesTest, RepliesOfAnotherShapeAreErrors) {
  const std::string window(kWindow);
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = window;
    text.replace(text.find(from), from.size(), to);
    return "[" + text + "]";
  };
  const struct {
    const char* what;
    std::string reply;
  } cases[] = {
      {"not JSON", "[{"},
      {"an object, not a list", window},
      {"an id that is not a number", with(R"("id":"12")", R"("id":"twelve")")},
      {"an id as a number", with(R"("id":"12")", R"("id":12)")},
      {"no frame", with(R"("x":10,)", "")},
      {"a title that is not text", with(R"("title":"Notes")", R"("title":7)")},
      {"a buffer of three numbers", with("[0,10,660,500]", "[0,10,660]")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_windows(c.reply).has_value()) << c.what;
  }
}

TEST(GnomeShellRepliesTest, ThePidOfAWindowWithoutOneIsZero) {
  std::string text(kWindow);
  text.replace(text.find("4242"), 4, "-1");
  const auto windows = parse_windows("[" + text + "]");
  ASSERT_TRUE(windows.has_value()) << windows.error();
  EXPECT_EQ((*windows)[0].pid, 0u);
}

TEST(GnomeShellRepliesTest, PointerAndWorkspaces) {
  const auto over = parse_pointer(std::string(R"({"x":5,"y":6,"mods":4,"window":)") + kWindow + "}");
  ASSERT_TRUE(over.has_value()) << over.error();
  EXPECT_EQ(over->x, 5);
  EXPECT_EQ(over->modifiers, 4u);
  ASSERT_TRUE(over->window);
  EXPECT_EQ(over->window->id, 12u);
  const auto bare = parse_pointer(R"({"x":-3,"y":0,"mods":0,"window":null})");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(bare->x, -3);
  EXPECT_FALSE(bare->window);
  EXPECT_FALSE(parse_pointer(R"({"x":1,"y":2,"window":null})").has_value());

  const auto ws = parse_workspaces(R"({"count":3,"current":2,"dynamic":true})");
  ASSERT_TRUE(ws.has_value()) << ws.error();
  EXPECT_EQ(ws->count, 3);
  EXPECT_EQ(ws->current, 2);
  EXPECT_TRUE(ws->dynamic);
  for (const char* bad : {R"({"count":2,"current":2,"dynamic":true})",
                          R"({"count":0,"current":0,"dynamic":false})",
                          R"({"count":2,"current":-1,"dynamic":false})"}) {
    EXPECT_FALSE(parse_workspaces(bad).has_value()) << bad;
  }
}

TEST(GnomeShellRepliesTest, ChordsAsTheShellsAccelerators) {
  const struct {
    std::vector<std::uint32_t> chord;
    std::optional<std::string> accel;
  } cases[] = {
      {{17, 18, 'K'}, "<Control><Alt>k"},
      {{162, 164, 32}, "<Control><Alt>space"},
      {{91, 'D'}, "<Super>d"},
      {{16, 17, 16, 'A'}, "<Shift><Control>a"},  // a modifier named twice counts once
      {{124}, "F13"},
      {{17, '5'}, "<Control>5"},
      {{27}, "Escape"},
      {{17, 18}, std::nullopt},       // modifiers alone
      {{'A', 'B'}, std::nullopt},     // two keys
      {{17, 250}, std::nullopt},      // a key the shell cannot name
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chord_accelerator(c.chord), c.accel) << testing::PrintToString(c.chord);
  }
}

TEST(GnomeShellRepliesTest, RecordedKeysAndSentKeys) {
  const struct {
    std::uint32_t keyval;
    std::optional<std::uint32_t> code;
  } recorded[] = {{'k', 'K'}, {'K', 'K'}, {'7', '7'}, {0xffbe, 112}, {0xffc9, 123},
                  {0xffe3, 162}, {0xffe4, 163}, {0xffe9, 164}, {0xffeb, 91},
                  {0x20, 32}, {0xff1b, 27}, {0x1000439, std::nullopt}};
  for (const auto& r : recorded) EXPECT_EQ(keyval_virtual_key(r.keyval), r.code) << r.keyval;
  // The paste chord and typing keys by their place, whatever the layout.
  const struct {
    std::uint32_t code;
    std::uint32_t evdev;
  } sent[] = {{17, 29}, {'V', 47}, {'A', 30}, {'Z', 44}, {'1', 2}, {'0', 11},
              {13, 28}, {16, 42}, {161, 54}, {112, 59}, {123, 88}, {255, 0}};
  for (const auto& s : sent) EXPECT_EQ(virtual_key_evdev(s.code), s.evdev) << s.code;
}

TEST(GnomeShellExtensionTest, EachShellGetsItsEntryFormAndOurCallers) {
  for (const int major : {43, 44, 45, 49}) {
    const auto files = extension_files({"/usr/bin/velq-ziduviz"}, major);
    ASSERT_TRUE(files.has_value()) << files.error();
    std::map<std::string, std::string> by_name(files->begin(), files->end());
    ASSERT_EQ(by_name.size(), 3u);
    const bool module = major >= 45;
    const auto& entry = by_name["extension.js"];
    EXPECT_EQ(entry.find("export default class") != std::string::npos, module) << major;
    EXPECT_EQ(entry.find("imports.misc.extensionUtils") != std::string::npos, !module) << major;
    EXPECT_EQ(by_name["body.js"].find("export {makeService};") != std::string::npos, module);
    const auto metadata = parse_json(by_name["metadata.json"]);
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->value["uuid"], std::string(kExtensionUuid));
    EXPECT_EQ(metadata->value["velq-callers"], Json::array({"/usr/bin/velq-ziduviz"}));
    const auto& versions = metadata->value["shell-version"];
    EXPECT_NE(std::find(versions.begin(), versions.end(), std::to_string(major)), versions.end());
  }
}

TEST(GnomeShellExtensionTest, InstallingAgainChangesOnlyWhatDiffers) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("velq-gnome-ext-" + std::to_string(::getpid()));
  const auto first = install_extension(root, {"/a"}, 43);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*install_extension(root, {"/a"}, 43));
  EXPECT_TRUE(*install_extension(root, {"/a", "/b"}, 43));
  EXPECT_TRUE(*install_extension(root, {"/a", "/b"}, 46));  // the other entry form
  EXPECT_TRUE(std::filesystem::exists(root / std::string(kExtensionUuid) / "extension.js"));
  std::filesystem::remove_all(root);
}

// A shell that has not loaded the extension (every call refused), or has (its pointer calls
// logged).
class FakeShell final : public ShellService {
 public:
  bool up = false;
  std::vector<std::string> pointer;  // "button 1 down", "scroll up"
  bool loaded() override { return up; }
  Result<std::string> text(const char*) override {
    return unexpected(std::string("The name has no owner."));
  }
  bool window(std::uint64_t, const char*) override { return false; }
  bool move_resize(std::uint64_t, Rect) override { return false; }
  bool switch_workspace(int) override { return false; }
  int move_to_workspace(std::uint64_t, int) override { return -1; }
  bool remove_workspace(int) override { return false; }
  Result<std::vector<std::uint8_t>> screenshot() override {
    return unexpected(std::string("The name has no owner."));
  }
  bool keys(const std::vector<ShellKey>&) override { return false; }
  bool pointer_move(int, int) override { return up; }
  bool pointer_button(int button, bool pressed) override {
    if (up) pointer.push_back("button " + std::to_string(button) + (pressed ? " down" : " up"));
    return up;
  }
  bool pointer_scroll(bool wheel_up) override {
    if (up) pointer.push_back(wheel_up ? "scroll up" : "scroll down");
    return up;
  }
};

class BlankScreen final : public ScreenCapture {
 public:
  Result<void, CaptureFailure> capture(const CaptureShield&,
                                       const std::function<void(const ScreenPixels&)>&) override {
    return Unexpected(CaptureFailure::kNotCaptured);
  }
};

// Without the extension the list, the screen and the pointer say the sentence: what XWayland
// alone shows or clicks leaves out every native window.
TEST(GnomeShellBackEndsTest, WithoutTheExtensionTheListTheScreenAndThePointerSayTheSentence) {
  auto shell = std::make_shared<FakeShell>();
  auto x11 = std::make_unique<fakes::FakeWindowList>();
  x11->add(7, fakes::FakeWindow{});
  auto list = make_gnome_window_list(std::move(x11), shell);
  const WindowSnapshot snapshot = list->snapshot();
  EXPECT_EQ(snapshot.unavailable, kNotLoaded);
  auto screen = make_gnome_screen_capture(std::make_unique<BlankScreen>(), shell);
  EXPECT_EQ(screen->unavailable(), kNotLoaded);
  auto input = make_gnome_input(std::make_unique<fakes::FakeInput>(), shell);
  EXPECT_EQ(input->unavailable(), kNotLoaded);
  shell->up = true;
  EXPECT_EQ(input->unavailable(), "");
}

// A button press and its release: through the extension's virtual pointer, a wheel notch as
// one discrete scroll; through XTest, press and release both, while the extension is away (a
// wheel button is never left down there).
TEST(GnomeShellBackEndsTest, PointerButtonsGoThroughTheExtension) {
  struct Case {
    bool loaded;
    int button;
    std::vector<std::string> shell, x11;
  };
  const Case kCases[] = {
      {true, 1, {"button 1 down", "button 1 up"}, {}},
      {true, 2, {"button 2 down", "button 2 up"}, {}},
      {true, 3, {"button 3 down", "button 3 up"}, {}},
      {true, 4, {"scroll up"}, {}},
      {true, 5, {"scroll down"}, {}},
      {false, 1, {}, {"button 1 down", "button 1 up"}},
      {false, 4, {}, {"button 4 down", "button 4 up"}},
      {false, 5, {}, {"button 5 down", "button 5 up"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.button) + (c.loaded ? " loaded" : " not loaded"));
    auto shell = std::make_shared<FakeShell>();
    shell->up = c.loaded;
    auto x11 = std::make_unique<fakes::FakeInput>();
    const auto& sent = x11->sent;
    auto input = make_gnome_input(std::move(x11), shell);
    input->pointer_button(c.button, true);
    input->pointer_button(c.button, false);
    EXPECT_EQ(shell->pointer, c.shell);
    EXPECT_EQ(sent, c.x11);
  }
}

// The extension coming or going between a press and its release: the release goes the way the
// press went, or the button stays down where it was pressed (a wheel notch's release is nothing
// in the extension).
TEST(GnomeShellBackEndsTest, AReleaseGoesTheWayItsPressWent) {
  struct Case {
    int button;
    bool up_at_press, up_at_release;
    std::vector<std::string> shell, x11;
  };
  const Case kCases[] = {
      {1, true, false, {"button 1 down"}, {}},
      {1, false, true, {}, {"button 1 down", "button 1 up"}},
      {3, false, true, {}, {"button 3 down", "button 3 up"}},
      {4, true, false, {"scroll up"}, {}},
      {5, false, true, {}, {"button 5 down", "button 5 up"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.button) + (c.up_at_press ? " pressed by the extension" : ""));
    auto shell = std::make_shared<FakeShell>();
    auto x11 = std::make_unique<fakes::FakeInput>();
    const auto& sent = x11->sent;
    auto input = make_gnome_input(std::move(x11), shell);
    shell->up = c.up_at_press;
    input->pointer_button(c.button, true);
    shell->up = c.up_at_release;
    input->pointer_button(c.button, false);
    EXPECT_EQ(shell->pointer, c.shell);
    EXPECT_EQ(sent, c.x11);
  }
}

}  // namespace
}  // namespace velq::platform::gnome
