// The record of hidden native windows: a later hiding over the same compositor shows what an
// earlier one hid and left; a record of another instance or a damaged one shows nothing.
#include "platform/wayland/native_hiding/native_window_hiding.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/files.h"
#include "fakes/fake_focus_ports.h"
#include "fakes/temp_dir.h"

namespace velq::platform {
namespace {

constexpr WindowId kNative = WindowId{1} << 40;

// Native windows are kNative + n, their lasting ids "w<n>"; a fresh object per run of ours, as
// the compositor's windows outlive it.
struct Compositor {
  std::string instance = "boot/100/5000";
  std::set<WindowId> hidden;
  std::set<WindowId> windows{kNative + 1, kNative + 2};
};

class FakeNativeWindows final : public NativeWindows {
 public:
  explicit FakeNativeWindows(Compositor& c) : c_(c) {}
  bool is_native(WindowId w) override { return w >= kNative; }
  std::optional<std::string> lasting_id(WindowId w) override {
    if (!c_.windows.count(w)) return std::nullopt;
    return "w" + std::to_string(w - kNative);
  }
  WindowId window_of(const std::string& id) override {
    if (id.size() < 2 || id[0] != 'w') return 0;
    return kNative + std::stoull(id.substr(1));
  }
  std::optional<std::string> instance() override {
    if (c_.instance.empty()) return std::nullopt;
    return c_.instance;
  }
  bool hide(WindowId w) override {
    if (!c_.windows.count(w)) return false;
    c_.hidden.insert(w);
    return true;
  }
  void show(WindowId w) override { c_.hidden.erase(w); }
  bool is_window(WindowId w) override { return c_.windows.count(w) != 0; }
  std::uint32_t owner_pid(WindowId) override { return 0; }
  bool is_dialog(WindowId) override { return false; }

 private:
  Compositor& c_;
};

class NativeWindowHidingTest : public ::testing::Test {
 protected:
  // A run of ours: the hiding and the X11 side it hands XWayland's windows to.
  std::unique_ptr<WindowHiding> run(fakes::FakeWindowHiding** x11 = nullptr) {
    auto fake = std::make_unique<fakes::FakeWindowHiding>();
    if (x11) *x11 = fake.get();
    return make_native_window_hiding(std::make_unique<FakeNativeWindows>(compositor_),
                                     std::move(fake), record());
  }
  std::filesystem::path record() const { return folder_ / kHiddenWindowsRecord; }

  fakes::TempDir folder_;
  Compositor compositor_;
};

TEST_F(NativeWindowHidingTest, ALaterRunShowsWhatAnEarlierOneHidAndLeft) {
  {
    auto first = run();
    first->hide(kNative + 1);
    first->hide(kNative + 2);
    first->show(kNative + 2);
  }  // dropped without show_marked, as a crash leaves it
  EXPECT_EQ(compositor_.hidden, (std::set<WindowId>{kNative + 1}));
  run()->show_marked();
  EXPECT_TRUE(compositor_.hidden.empty());
  EXPECT_FALSE(std::filesystem::exists(record()));

  // Nothing is left to show by a third run.
  compositor_.hidden.insert(kNative + 2);
  run()->show_marked();
  EXPECT_EQ(compositor_.hidden, (std::set<WindowId>{kNative + 2}));
}

TEST_F(NativeWindowHidingTest, XWaylandWindowsGoToTheX11Hiding) {
  fakes::FakeWindowHiding* x11 = nullptr;
  auto hiding = run(&x11);
  hiding->hide(0x400001);
  EXPECT_EQ(x11->marked, (std::set<WindowId>{0x400001}));
  EXPECT_FALSE(std::filesystem::exists(record()));
  hiding->show_marked();
  EXPECT_TRUE(x11->marked.empty());
}

TEST_F(NativeWindowHidingTest, ARefusedOrGoneWindowIsNotRecorded) {
  auto hiding = run();
  hiding->hide(kNative + 9);
  EXPECT_FALSE(std::filesystem::exists(record()));
}

// Records that must show nothing and lose nothing: the windows they name are not this
// compositor's, or cannot be read.
TEST_F(NativeWindowHidingTest, ARecordOfAnotherInstanceOrDamagedShowsNothing) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"an earlier login", R"({"compositor":"boot/99/1","windows":["w1"]})"},
      {"cut short", R"({"compositor":"boot/100/5000","windows":["w1")"},
      {"not an object", R"(["w1"])"},
      {"a number for a window", R"({"compositor":"boot/100/5000","windows":[1]})"},
      {"no compositor", R"({"windows":["w1"]})"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_file_replacing(record(), text));
    compositor_.hidden = {kNative + 1};
    run()->show_marked();
    EXPECT_EQ(compositor_.hidden, (std::set<WindowId>{kNative + 1}));
    EXPECT_FALSE(std::filesystem::exists(record()));
  }
}

TEST_F(NativeWindowHidingTest, ARecordOfAnotherInstanceIsReplacedAtTheNextHide) {
  ASSERT_TRUE(write_file_replacing(record(), R"({"compositor":"boot/99/1","windows":["w2"]})"));
  run()->hide(kNative + 1);
  auto text = read_file(record());
  ASSERT_TRUE(text);
  EXPECT_EQ(parse_hidden_windows(*text),
            (HiddenWindowsRecord{"boot/100/5000", {"w1"}}));
}

TEST_F(NativeWindowHidingTest, WithoutTheInstanceTheWindowsAreKeptForTheRunOnly) {
  compositor_.instance.clear();
  auto hiding = run();
  hiding->hide(kNative + 1);
  EXPECT_FALSE(std::filesystem::exists(record()));
  hiding->show_marked();
  EXPECT_TRUE(compositor_.hidden.empty());
}

// A run that cannot tell the compositor (its bus name not owned yet) shows nothing of the record
// and leaves it for a later run that can.
TEST_F(NativeWindowHidingTest, ARecordIsKeptByARunThatCannotTellTheCompositor) {
  {
    auto crashed = run();
    crashed->hide(kNative + 1);
  }
  const std::string instance = compositor_.instance;
  compositor_.instance.clear();
  run()->show_marked();
  EXPECT_EQ(compositor_.hidden, (std::set<WindowId>{kNative + 1}));
  EXPECT_TRUE(std::filesystem::exists(record()));

  compositor_.instance = instance;
  run()->show_marked();
  EXPECT_TRUE(compositor_.hidden.empty());
  EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST(HiddenWindowsRecordTest, ReadsBackWhatItWrites) {
  const HiddenWindowsRecord record{"b/1/2", {"{a-b}", "17", "quote\"d"}};
  EXPECT_EQ(parse_hidden_windows(hidden_windows_text(record)), record);
}

}  // namespace
}  // namespace velq::platform
