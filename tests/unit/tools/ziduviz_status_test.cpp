#include "tools/ziduviz_status.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "tool_test_support.h"

namespace velq::tools {
namespace {

using testing::TempDir;

TEST(ZiduvizStatus, RulesInTableOrderFromTheWorkFolder) {
  TempDir site, profile;
  site.write("AGENTS.md", "a");
  site.write("CLAUDE.md", "c");
  std::filesystem::create_directories(site / "GEMINI.md");
  std::filesystem::create_symlink(site / "nowhere", site / "CLAUDE.local.md");
  site.write("agents.local.md", "wrong case");
  profile.write(".cursorrules", "p");

  ToolContext ctx;
  ctx.settings = [&] {
    ToolSettings s;
    s.device = "0123456789abcdef0123456789abcdef";
    s.folder = site.path().string();
    s.folders = {site.path().string(), "/older"};
    return s;
  };
  ctx.profile_folder = [&]() -> std::optional<std::filesystem::path> { return profile.path(); };
  ctx.computer_name = [] { return std::string("ana-pc"); };

  EXPECT_EQ(to_json_text(ziduviz_status(ctx)),
            to_json_text(OrderedJson{{"device", "0123456789abcdef0123456789abcdef"},
                                     {"folder", site.path().string()},
                                     {"folders", {site.path().string(), "/older"}},
                                     {"name", "ana-pc"},
                                     {"rules", {"CLAUDE.md", "AGENTS.md", "GEMINI.md"}}}));

  // A picked folder that is gone is still reported; the rules come from the profile folder.
  std::filesystem::remove_all(site.path());
  OrderedJson status = ziduviz_status(ctx);
  EXPECT_EQ(status["folder"], site.path().string());
  EXPECT_EQ(status["rules"], OrderedJson({".cursorrules"}));
}

TEST(ZiduvizStatus, NothingPicked) {
  TempDir profile;
  profile.write("CLAUDE.md", "c");
  ToolContext ctx;
  ctx.profile_folder = [&]() -> std::optional<std::filesystem::path> { return profile.path(); };
  ctx.computer_name = [] { return std::string(); };
  EXPECT_EQ(to_json_text(ziduviz_status(ctx)),
            R"({"device":"","folder":"","folders":[],"name":"","rules":["CLAUDE.md"]})");
}

TEST(ComputerName, FromTheEnvironmentElseHostname) {
  ::setenv("COMPUTERNAME", "", 1);
  EXPECT_EQ(computer_name(), "");
  ::setenv("COMPUTERNAME", "ANA-PC", 1);
  EXPECT_EQ(computer_name(), "ANA-PC");
  ::unsetenv("COMPUTERNAME");
  const std::string name = computer_name();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find_first_of(" \n\r\t"), std::string::npos);
}

}  // namespace
}  // namespace velq::tools
