// The data-control clipboard under headless sway, against wl-clipboard's own clients: what we
// set reaches a native reader exactly, what another client sets reaches us, and giving the
// clipboard up or losing it to another owner leaves no stale text behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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
  std::string png;
  {
    Client cat({"cat", VELQ_ICON_PNG});
    auto done = cat.finish();
    ASSERT_TRUE(done && done->first == 0);
    png = done->second;
  }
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
