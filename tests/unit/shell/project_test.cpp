#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "base/files.h"
#include "shell/project.h"
#include "shell_harness.h"

namespace velq::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIntro =
    "Made by Velquor Ziduviz when this folder was picked: the shape of the project in one place, "
    "so an agent reads this first and spends less time finding its way. It is remade on every "
    "pick.";

class PickFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.start();
    h.tools.status = [this] {
      const Settings s = h.shell->settings().get();
      return Json{{"folder", s.folder}, {"folders", s.folders}};
    };
  }
  Reply pick(const fs::path& folder) {
    return h.call("pick_folder", to_json_text(Json{{"folder", folder.string()}}));
  }
  fs::path project(std::string_view name) { return h.root / "projects" / std::string(name); }
  ShellHarness h;
};

TEST(DefaultAgentSettings, IsTheFixedJsonText) {
  EXPECT_EQ(DEFAULT_AGENT_SETTINGS.size(), 1287u);
  auto doc = parse_json(DEFAULT_AGENT_SETTINGS);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->value["agent"]["profiles"]["teammate"]["tools"].size(), 22u);
  EXPECT_EQ(doc->value["agent"]["tool_permissions"]["tools"]["computerBash"]["always_deny"][0],
            "(?i)\\brm\\s+-rf\\s+/(\\s|$)");
  EXPECT_EQ(doc->value["environment"]["capture"]["max_width"], 2560);
  EXPECT_NE(DEFAULT_AGENT_SETTINGS.find("\n    \"default_model\": { \"model\": \"auto\" },\n"),
            std::string_view::npos);
  EXPECT_EQ(DEFAULT_AGENT_SETTINGS.back(), '}');
}

TEST_F(PickFolderTest, GoldenOverviewOfANodeProject) {
  const fs::path dir = project("webapp");
  put(dir / "package.json",
      R"({"name":"webapp","scripts":{"test":"x","build":"y"},)"
      R"("dependencies":{"zod":"1","react":"1"},"devDependencies":{"vite":"1","react":"2"}})");
  for (const char* file : {"CLAUDE.md", "AGENTS.md", "README.md", "Zeta", "alpha", "bad\nname",
                           ".env", "src/main.js", "docs/a.md", "build/x", "node_modules/x",
                           ".git/HEAD", "Build/y"}) {
    put(dir / file, "x");
  }
  fs::create_symlink("src", dir / "link-to-src");

  const Reply first = pick(dir);
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text, to_json_text(Json{{"folder", dir.string()}, {"folders", {dir.string()}}}));
  const std::string overview = contents(dir / "Velquor.md");
  EXPECT_EQ(overview, std::string("# webapp\n\n") + std::string(kIntro) +
                          "\n\n## Rules\n"
                          "- `CLAUDE.md`: the project's own instructions. Read it before changing anything.\n"
                          "- `AGENTS.md`: the project's own instructions. Read it before changing anything.\n"
                          "\n## What is here\n"
                          "- `Build`/\n"
                          "- `docs`/\n"
                          "- `src`/\n"
                          "- `AGENTS.md`\n"
                          "- `alpha`\n"
                          "- `bad\xEF\xBF\xBDname`\n"
                          "- `CLAUDE.md`\n"
                          "- `link-to-src`\n"
                          "- `package.json`\n"
                          "- `README.md`\n"
                          "- `Zeta`\n"
                          "\n## Commands\n"
                          "- `build`\n"
                          "- `test`\n"
                          "\n## Libraries\n"
                          "react, zod, react, vite\n");
  EXPECT_EQ(contents(dir / ".velquor" / "settings.json"), DEFAULT_AGENT_SETTINGS);

  // The next pick lists the overview itself and leaves the agent settings alone.
  put(dir / ".velquor" / "settings.json", "");
  ASSERT_TRUE(pick(dir).ok);
  EXPECT_NE(contents(dir / "Velquor.md").find("- `README.md`\n- `Velquor.md`\n- `Zeta`\n"),
            std::string::npos);
  EXPECT_EQ(contents(dir / ".velquor" / "settings.json"), "");
}

TEST_F(PickFolderTest, ProjectNameRules) {
  struct Case {
    const char* folder;
    const char* package;  // nullptr: no file
    const char* cargo;
    const char* heading;
  };
  const Case kCases[] = {
      {"p1", R"({"name":""})", nullptr, "# "},
      {"p2", "{not json", "[package]\r\nname = \"crate-one\"\r\nversion = 1\n", "# crate-one"},
      {"p3", R"({"name":5})", "  name = \"indented\"\nname = \"\"\"two\"\n", "# two"},
      {"p4", R"({"name":"a\nb"})", nullptr, "# a\xEF\xBF\xBD" "b"},
      {"p5", "[1,2]", nullptr, "# p5"},
  };
  for (const auto& c : kCases) {
    const fs::path dir = project(c.folder);
    if (c.package) put(dir / "package.json", c.package);
    if (c.cargo) put(dir / "Cargo.toml", c.cargo);
    ASSERT_TRUE(pick(dir.string() + "/").ok) << c.folder;  // a trailing slash is kept as picked
    const std::string overview = contents(dir / "Velquor.md");
    EXPECT_EQ(overview.substr(0, overview.find('\n')), c.heading) << c.folder;
  }
  EXPECT_EQ(h.shell->settings().get().folder, project("p5").string() + "/");

  // A path ending in "." or ".." is headed by the name of the folder it names.
  const fs::path dotted = project("dotted");
  put(dotted / "Cargo.toml", "[package]\n");
  fs::create_directories(dotted / "sub");
  for (const std::string& path : {dotted.string() + "/.", (dotted / "sub" / "..").string()}) {
    ASSERT_TRUE(pick(path).ok) << path;
    const std::string overview = contents(dotted / "Velquor.md");
    EXPECT_EQ(overview.substr(0, overview.find('\n')), "# dotted") << path;
  }
}

// A cloned repository may hold links at the names a careless writer would use for its
// temporary files; picking it must not write through them.
TEST_F(PickFolderTest, PlantedTemporaryNamesAreNeverWrittenThrough) {
  const fs::path dir = project("cloned");
  const fs::path victim = h.root / "victim.txt";
  put(victim, "keep me");
  put(dir / "Cargo.toml", "[package]\n");
  fs::create_directories(dir / ".velquor");
  fs::create_symlink(victim, dir / "Velquor.tmp");
  fs::create_symlink(victim, dir / ".velquor" / "settings.tmp");
  ASSERT_TRUE(pick(dir).ok);
  EXPECT_EQ(contents(victim), "keep me");
  EXPECT_EQ(contents(dir / "Velquor.md").substr(0, 8), "# cloned");
  EXPECT_EQ(contents(dir / ".velquor" / "settings.json"), DEFAULT_AGENT_SETTINGS);
  EXPECT_TRUE(fs::is_symlink(dir / "Velquor.tmp"));
}

// A `.velquor` that is a link (to a folder, a dangling place or a file) or a plain file is left
// alone: nothing is written through it, and the overview is still written.
TEST_F(PickFolderTest, AgentSettingsGoOnlyIntoARealFolder) {
  const fs::path elsewhere = h.root / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const Case kCases[] = {
      {"folder-link", [&](const fs::path& d) { fs::create_directory_symlink(elsewhere, d); }},
      {"dangling-link", [&](const fs::path& d) { fs::create_symlink(elsewhere / "new", d); }},
      {"file", [&](const fs::path& d) { put(d, "mine"); }},
  };
  for (const auto& c : kCases) {
    const fs::path dir = project(c.name);
    put(dir / "Cargo.toml", "[package]\nname = \"linked\"\n");
    c.plant(dir / ".velquor");
    ASSERT_TRUE(pick(dir).ok) << c.name;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << c.name;
    EXPECT_FALSE(fs::exists(elsewhere / "new")) << c.name;
    EXPECT_EQ(contents(dir / "Velquor.md").substr(0, 9), "# linked\n") << c.name;
  }
  EXPECT_EQ(contents(project("file") / ".velquor"), "mine");
}

// The project's own files are read only when regular and bounded: a FIFO or a device behind the
// name reads as no file, at once.
TEST_F(PickFolderTest, ProjectFilesThatAreNotRegularReadAsMissing) {
  const fs::path dir = project("odd");
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "package.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "Cargo.toml");
  put(dir / "AGENTS.md", "x");
  const ProjectFacts facts = read_project(dir, {});
  EXPECT_FALSE(facts.package_json);
  EXPECT_FALSE(facts.cargo_toml);
  ASSERT_TRUE(pick(dir).ok);
  EXPECT_EQ(contents(dir / "Velquor.md").substr(0, 6), "# odd\n");
}

TEST_F(PickFolderTest, OnlyAProjectGetsFiles) {
  const fs::path plain = project("plain");
  put(plain / "notes.txt", "x");
  EXPECT_TRUE(pick(plain).ok);
  EXPECT_FALSE(fs::exists(plain / ".velquor"));
  EXPECT_FALSE(fs::exists(plain / "Velquor.md"));
  EXPECT_EQ(h.shell->settings().get().folder, plain.string());

  const fs::path rules = project("rules");
  put(rules / ".cursorrules", "x");
  EXPECT_TRUE(pick(rules).ok);
  EXPECT_EQ(contents(rules / "Velquor.md"),
            std::string("# rules\n\n") + std::string(kIntro) +
                "\n\n## Rules\n- `.cursorrules`: the project's own instructions. Read it before "
                "changing anything.\n\n## What is here\n");
  EXPECT_TRUE(fs::exists(rules / ".velquor" / "settings.json"));

  const fs::path cargo = project("cargo");
  put(cargo / "Cargo.toml", "[package]\n");
  EXPECT_TRUE(pick(cargo).ok);
  EXPECT_NE(contents(cargo / "Velquor.md")
                .find("- No rule file here (CLAUDE.md, AGENTS.md): the person's messages are the "
                      "instructions.\n"),
            std::string::npos);
}

TEST_F(PickFolderTest, RecentFoldersAndNonFolders) {
  std::vector<fs::path> dirs;
  for (int i = 0; i < 7; ++i) {
    dirs.push_back(project("d" + std::to_string(i)));
    fs::create_directories(dirs.back());
    ASSERT_TRUE(pick(dirs.back()).ok);
  }
  ASSERT_TRUE(pick(dirs[3]).ok);
  std::vector<std::string> expected;
  for (int i : {3, 6, 5, 4, 2, 1}) expected.push_back(dirs[i].string());
  EXPECT_EQ(h.shell->settings().get().folders, expected);
  EXPECT_EQ(load_settings_file(h.settings_file()).folders, expected);
  ASSERT_TRUE(pick(dirs[3].string() + "/").ok);  // another text: another entry
  EXPECT_EQ(h.shell->settings().get().folders.size(), 6u);

  const Settings before = h.shell->settings().get();
  put(project("file.txt"), "x");
  EXPECT_EQ(pick(project("file.txt")), ok("null"));
  EXPECT_EQ(pick(project("missing")), ok("null"));
  EXPECT_EQ(h.shell->settings().get(), before);
}

TEST_F(PickFolderTest, ThePickerAndTheSettingsEvent) {
  EXPECT_EQ(h.call("pick_folder"), ok("null"));  // cancelled
  EXPECT_EQ(h.app.take_log().back(), "picker Pick a folder for your agents");
  const fs::path dir = project("chosen");
  fs::create_directories(dir);
  {
    std::lock_guard<std::mutex> hold(h.app.mutex);
    h.app.picked_folder = dir.string();
  }
  h.app.take_events();
  EXPECT_TRUE(h.call("pick_folder", R"({"folder":null})").ok);
  const auto events = h.app.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, "settings " + to_json_text(settings_json(h.shell->settings().get())));
}

TEST_F(PickFolderTest, ASaveFailureChangesNothing) {
  const fs::path dir = project("p");
  put(dir / "CLAUDE.md", "x");
  fs::remove(h.root / "data" / "settings.json");
  fs::create_directories(h.root / "data" / "settings.json" / "x");
  const Reply r = pick(dir);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("(os error "), std::string::npos);
  EXPECT_EQ(h.shell->settings().get().folder, "");
  EXPECT_FALSE(fs::exists(dir / "Velquor.md"));
}

TEST(FolderEntries, FoldersFirstThenByLowerCaseStable) {
  std::vector<ProjectEntry> entries = {{"b", false}, {"\xC3\x89t\xC3\xA9", false}, {"A", false},
                                       {"z", true},  {"a", false},                  {"Y", true}};
  std::stable_sort(entries.begin(), entries.end(), compare_folder_entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Y", "z", "A", "a", "b", "\xC3\x89t\xC3\xA9"}));
}

}  // namespace
}  // namespace velq::shell
