// Menu trees as pages build them: cycle checks, look-ups by id and freeing stay safe for trees
// that are very deep or share one submenu in many places.
#include "framework/page_menu.h"

#include <gtest/gtest.h>

namespace velq::framework {
namespace {

using Kind = MenuNode::Kind;

std::shared_ptr<MenuNode> node(Kind kind, std::string id) {
  return std::make_shared<MenuNode>(kind, std::move(id), "main");
}

TEST(MenuNodeTest, ReachesAndFindFollowDocumentOrder) {
  auto root = node(Kind::kMenu, "root");
  auto file = node(Kind::kSubmenu, "file");
  auto open = node(Kind::kItem, "same");
  auto quit = node(Kind::kItem, "same");
  auto stray = node(Kind::kItem, "stray");
  file->items = {open};
  root->items = {file, quit};

  EXPECT_TRUE(root->reaches(*root));
  EXPECT_TRUE(root->reaches(*file));
  EXPECT_TRUE(root->reaches(*open));
  EXPECT_FALSE(file->reaches(*root));
  EXPECT_FALSE(root->reaches(*stray));

  EXPECT_EQ(root->find("same"), open);  // the first in document order, inside the submenu
  EXPECT_EQ(root->find("file"), file);
  EXPECT_EQ(root->find("root"), nullptr);  // only nodes below
  EXPECT_EQ(root->find("stray"), nullptr);
}

TEST(MenuNodeTest, SharedSubmenusAreVisitedOnce) {
  // Each level holds the one below twice: 2^80 paths, 80 nodes.
  auto bottom = node(Kind::kItem, "bottom");
  auto level = bottom;
  for (int i = 0; i < 80; ++i) {
    auto upper = node(Kind::kSubmenu, "level");
    upper->items = {level, level};
    level = upper;
  }
  auto stray = node(Kind::kItem, "stray");
  EXPECT_TRUE(level->reaches(*bottom));
  EXPECT_FALSE(level->reaches(*stray));
  EXPECT_EQ(level->find("bottom"), bottom);
  EXPECT_EQ(level->find("none"), nullptr);
}

TEST(MenuNodeTest, VeryDeepTreeIsSearchedAndFreedWithoutRecursion) {
  auto top = node(Kind::kMenu, "top");
  auto leaf = node(Kind::kItem, "leaf");
  {
    auto below = leaf;
    for (int i = 0; i < 1'000'000; ++i) {
      auto submenu = node(Kind::kSubmenu, "s");
      submenu->items = {std::move(below)};
      below = std::move(submenu);
    }
    top->items = {std::move(below)};
  }
  EXPECT_TRUE(top->reaches(*leaf));
  EXPECT_EQ(top->find("leaf"), leaf);
  std::weak_ptr<MenuNode> watch = top;
  top.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(leaf.use_count(), 1);  // the chain let go of it
}

}  // namespace
}  // namespace velq::framework
