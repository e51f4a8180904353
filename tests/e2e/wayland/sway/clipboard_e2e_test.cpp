// The data-control clipboard under headless sway, against wl-clipboard's own clients: what we
// set reaches a native reader exactly, what another client sets reaches us, every format of a
// clipboard is saved and given back under its type, and giving the clipboard up or losing it to
// another owner leaves no stale text behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/desktop/eventually.h"
#include "e2e/wayland/sway/sway_process.h"
#include "platform/wayland/data_control/data_control_clipboard.h"

namespace velq::platform {
namespace {

using testing::Client;
using testing::eventually;

std::optional<std::string> paste() {
  Client p({"wl-paste", "--no-newline"});
  auto done = p.finish();
  if (!done || done->first != 0) return std::nullopt;
  return done->second;
}

std::optional<std::string> paste_type(const std::string& type) {
  Client p({"wl-paste", "--no-newline", "--type", type});
  auto done = p.finish();
  if (!done || done->first != 0) return std::nullopt;
  return done->second;
}

std::vector<std::string> listed_types() {
  Client p({"wl-paste", "--list-types"});
  auto done = p.finish();
  std::vector<std::string> types;
  if (!done || done->first != 0) return types;
  std::istringstream lines(done->second);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) types.push_back(line);
  }
  std::sort(types.begin(), types.end());
  return types;
}

std::string icon_png() {
  Client cat({"cat", VELQ_ICON_PNG});
  auto done = cat.finish();
  return done && done->first == 0 ? done->second : std::string();
}

using Formats = std::map<std::string, std::string>;

Formats formats_of(const ClipboardContents& contents) {
  Formats out;
  for (const auto& f : contents.formats) out[f.target] = f.bytes;
  return out;
}

// A clipboard of HTML with its plain text and an image, set by another client: all of it is
// saved, our text takes the clipboard for a paste, and then every format comes back under its
// type, byte for byte.
TEST(DataControlClipboardTest, EveryFormatIsSavedAndGivenBackUnderItsType) {
  auto clipboard = make_data_control_clipboard();
  auto owner = make_data_control_clipboard();
  ASSERT_TRUE(clipboard && owner);
  const std::string png = icon_png();
  ASSERT_FALSE(png.empty());
  const Formats rich = {{"text/html", "<b>rich</b> &amp; text"},
                        {"text/plain", "rich & text"},
                        {"image/png", png}};
  ClipboardContents set;
  for (const auto& [type, bytes] : rich) set.formats.push_back({type, bytes, "", 8});
  ASSERT_TRUE(owner->set_contents(set));
  std::optional<ClipboardContents> saved;
  ASSERT_TRUE(eventually([&] {
    saved = clipboard->contents();
    return saved && formats_of(*saved) == rich;
  })) << (saved ? saved->formats.size() : 0) << " formats";

  ASSERT_TRUE(clipboard->set_text("the transcript"));
  EXPECT_EQ(paste(), "the transcript");
  ASSERT_TRUE(clipboard->set_contents(*saved));
  EXPECT_EQ(listed_types(), (std::vector<std::string>{"image/png", "text/html", "text/plain"}));
  for (const auto& [type, bytes] : rich) EXPECT_EQ(paste_type(type), bytes) << type;
  EXPECT_EQ(clipboard->text(), "rich & text");
  EXPECT_TRUE(clipboard->has_readable_image());
  EXPECT_EQ(formats_of(*clipboard->contents()), rich);
  ASSERT_TRUE(clipboard->clear());
}

// Formats are saved up to 64 MiB in all: one that would go beyond is left out, the rest kept.
TEST(DataControlClipboardTest, AFormatBeyondTheWholeLimitIsLeftOut) {
  auto clipboard = make_data_control_clipboard();
  auto owner = make_data_control_clipboard();
  ASSERT_TRUE(clipboard && owner);
  const std::string big(33u << 20, 'x');
  ASSERT_TRUE(owner->set_contents(ClipboardContents{{{"application/x-first", big, "", 8},
                                                     {"application/x-second", big, "", 8},
                                                     {"text/plain", "small", "", 8}}}));
  std::optional<ClipboardContents> saved;
  ASSERT_TRUE(eventually([&] {
    saved = clipboard->contents();
    return saved && formats_of(*saved).count("text/plain");
  }));
  const Formats got = formats_of(*saved);
  EXPECT_EQ(got.count("application/x-first") + got.count("application/x-second"), 1u);
  for (const auto& [type, bytes] : got) {
    EXPECT_EQ(bytes, type == "text/plain" ? std::string("small") : big) << type;
  }
}

// An image alone, from wl-copy: saved as the image it is, not dropped for having no text.
TEST(DataControlClipboardTest, AnImageOnlyClipboardIsSaved) {
  auto clipboard = make_data_control_clipboard();
  ASSERT_TRUE(clipboard);
  const std::string png = icon_png();
  Client copy({"wl-copy", "--foreground", "--type", "image/png"});
  copy.input(png);
  std::optional<ClipboardContents> saved;
  ASSERT_TRUE(eventually([&] {
    saved = clipboard->contents();
    return saved && formats_of(*saved).count("image/png");
  }));
  EXPECT_EQ(formats_of(*saved)["image/png"], png);
  EXPECT_FALSE(saved->text());
}

// Two owners take the clipboard in turn while it is saved: what is saved is one owner's
// formats, never the HTML of one with the plain text of the other.
TEST(DataControlClipboardTest, AClipboardThatChangesWhileSavedGivesOneOwnersFormats) {
  auto clipboard = make_data_control_clipboard();
  auto first = make_data_control_clipboard();
  auto second = make_data_control_clipboard();
  ASSERT_TRUE(clipboard && first && second);
  const auto owned = [](char c) {
    return ClipboardContents{{{"text/html", std::string(4u << 20, c), "", 8},
                              {"text/plain", std::string(1, c), "", 8}}};
  };
  const ClipboardContents a = owned('a'), b = owned('b');
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(first->set_contents(a));
    ASSERT_TRUE(eventually([&] { return clipboard->text() == "a"; }));
    std::atomic<bool> saving{true};
    std::optional<ClipboardContents> saved;
    std::thread reader([&] {
      saved = clipboard->contents();
      saving = false;
    });
    // A while only, so that the save then settles on `a`.
    for (int turn = 0; saving && turn < 100; ++turn) {
      second->set_contents(b);
      first->set_contents(a);
    }
    reader.join();
    ASSERT_TRUE(saved);
    Formats got = formats_of(*saved);
    EXPECT_TRUE(got == formats_of(a) || got == formats_of(b))
        << "html of " << got["text/html"].substr(0, 1) << ", text " << got["text/plain"];
  }
}

TEST(DataControlClipboardTest, TextGoesBothWaysExactly) {
  auto clipboard = make_data_control_clipboard();
  ASSERT_TRUE(clipboard) << "no data control on " << getenv("WAYLAND_DISPLAY");
  const std::string big(300 * 1024, 'x');
  for (const std::string& text :
       {std::string("plain"), std::string("é мир 😀"), std::string("two\nlines\n"), big}) {
    SCOPED_TRACE(text.substr(0, 20));
    ASSERT_TRUE(clipboard->set_text(text));
    EXPECT_EQ(paste(), text);
    EXPECT_EQ(clipboard->text(), text);  // our own, without a pipe to ourselves

    // Another client's text (served once, so it ends by itself).
    Client copy({"wl-copy", "--foreground", "--paste-once", "them: " + text.substr(0, 100)});
    ASSERT_TRUE(eventually([&] { return clipboard->text() == "them: " + text.substr(0, 100); }));
    EXPECT_TRUE(copy.finish());
  }
}

TEST(DataControlClipboardTest, ClearAndLosingTheClipboardDropOurText) {
  auto clipboard = make_data_control_clipboard();
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(clipboard->set_text("ours"));
  ASSERT_TRUE(clipboard->clear());
  EXPECT_EQ(paste(), std::nullopt);
  EXPECT_EQ(clipboard->text(), std::nullopt);

  ASSERT_TRUE(clipboard->set_text("ours again"));
  Client copy({"wl-copy", "--foreground", "theirs"});
  ASSERT_TRUE(eventually([&] { return clipboard->text() == "theirs"; }));
  EXPECT_FALSE(clipboard->has_readable_image());
  // Their owner goes away: the clipboard is empty, not our old text.
  copy.end();
  EXPECT_TRUE(eventually([&] { return !clipboard->text(); }));
  EXPECT_EQ(paste(), std::nullopt);
}

TEST(DataControlClipboardTest, AnImageIsToldFromBytesThatDoNotDecode) {
  auto clipboard = make_data_control_clipboard();
  ASSERT_TRUE(clipboard);
  const std::string png = icon_png();
  ASSERT_FALSE(png.empty());
  // The image first, its owner kept while the bad bytes take over, so that each answer has to
  // follow the clipboard's change.
  std::vector<std::unique_ptr<Client>> owners;
  for (const auto& [bytes, decodes] :
       {std::pair{png, true}, std::pair{std::string("not a png"), false}}) {
    owners.push_back(std::make_unique<Client>(
        std::vector<std::string>{"wl-copy", "--foreground", "--type", "image/png"}));
    owners.back()->input(bytes);
    EXPECT_TRUE(eventually([&] { return clipboard->has_readable_image() == decodes; }));
    EXPECT_FALSE(clipboard->text());
  }
}

}  // namespace
}  // namespace velq::platform
