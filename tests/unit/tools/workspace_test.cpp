#include "tools/workspace.h"

#include <gtest/gtest.h>

#include "tool_test_support.h"

namespace velq::tools {
namespace {

using testing::TempDir;

struct WorkspaceTest : ::testing::Test {
  WorkspaceTest() {
    std::filesystem::create_directories(site);
    testing::point_at(ctx, site, profile.path());
  }
  TempDir root, profile;
  std::filesystem::path site = root / "site";
  ToolContext ctx;
};

TEST_F(WorkspaceTest, AliasPathsLieInTheWorkFolder) {
  const std::string base = site.string();
  struct Case {
    const char* agent;
    std::string opened;
  };
  const Case cases[] = {
      {"/workspace", base + "/"},
      {"/workspace/", base + "/"},
      {"/workspace/src/app.ts", base + "/src/app.ts"},
      {"/workspace//src", base + "/src"},
      {"/workspaces/x", "/workspaces/x"},
      {"/Workspace/x", "/Workspace/x"},
      {"\\workspace\\x", "\\workspace\\x"},
      {"src/app.ts", "src/app.ts"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_workspace_path(ctx, c.agent).string(), c.opened) << c.agent;
  }
}

TEST_F(WorkspaceTest, CommandsGetThePathTextForEveryAlias) {
  const std::string base = site.string();
  EXPECT_EQ(expand_workspace_alias(ctx, "cd /workspace && ls /workspace/src"),
            "cd " + base + " && ls " + base + "/src");
  EXPECT_EQ(expand_workspace_alias(ctx, "ls /workspaces"), "ls " + base + "s");
  EXPECT_EQ(expand_workspace_alias(ctx, "echo /Workspace"), "echo /Workspace");
}

TEST_F(WorkspaceTest, AMissingPickedFolderFallsBackToTheProfileAndReturnsWhenPickedAgain) {
  EXPECT_EQ(workspace_folder(ctx), site);
  std::filesystem::remove_all(site);
  EXPECT_EQ(workspace_folder(ctx), profile.path());
  std::filesystem::create_directories(site);
  EXPECT_EQ(workspace_folder(ctx), site);

  testing::point_at(ctx, root / "a-file", profile.path());
  root.write("a-file", "not a folder");
  EXPECT_EQ(workspace_folder(ctx), profile.path());

  ctx.profile_folder = [] { return std::optional<std::filesystem::path>(); };
  EXPECT_EQ(workspace_folder(ctx), std::filesystem::path());
}

TEST(BashQuote, EachApostropheClosesAndReopensTheQuote) {
  EXPECT_EQ(bash_quote("/home/ana/site/a.prompt"), "'/home/ana/site/a.prompt'");
  EXPECT_EQ(bash_quote("/home/o'neil/x"), "'/home/o'\\''neil/x'");
  EXPECT_EQ(bash_quote("/tmp/with space"), "'/tmp/with space'");
}

}  // namespace
}  // namespace velq::tools
