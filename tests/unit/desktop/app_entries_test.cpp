#include "desktop/app_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/files.h"
#include "desktop/program_start.h"
#include "fakes/temp_dir.h"

namespace velq::desktop {
namespace {

namespace fs = std::filesystem;

std::string entry(std::string_view name, std::string_view extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=true\n" +
         std::string(extra);
}

std::vector<std::string> names(const std::vector<AppEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(ExecLine, SplitsByTheDesktopEntryRules) {
  const std::pair<std::string_view, std::vector<std::string>> kCases[] = {
      {"firefox %u", {"firefox"}},
      {"gimp-2.10 %U --new", {"gimp-2.10", "--new"}},
      {"\"/opt/My App/run\" --file=%f", {"/opt/My App/run", "--file="}},
      {"sh -c \"echo \\\"hi\\\" \\$HOME\"", {"sh", "-c", "echo \"hi\" $HOME"}},
      {"app 100%% \"\" %i %c", {"app", "100%", ""}},
      {"  spaced   out  ", {"spaced", "out"}},
      {"", {}},
  };
  for (const auto& [exec, args] : kCases) EXPECT_EQ(split_exec_line(exec), args) << exec;
}

TEST(StartSpec, PicksHowATargetStarts) {
  fakes::TempDir dir;
  const auto script = dir.write("bin/tool", "#!/bin/sh\n");
  ::chmod(script.c_str(), 0755);
  const auto document = dir.write("notes.txt", "hello");
  const auto app = dir.write("app.desktop", "[Desktop Entry]\nType=Application\nName=A\n"
                                            "Exec=" + script.string() + " --x %U\n");
  const auto broken = dir.write("broken.desktop", "[Desktop Entry]\nName=B\nExec=/no/such %u\n");
  const auto console = dir.write("top.desktop", "[Desktop Entry]\nType=Application\nName=T\n"
                                                "Terminal=true\nExec=" + script.string() + " -d 5\n");

  auto run = [](const std::string& target, std::vector<std::string> args = {"--new-window", "u"}) {
    auto spec = start_spec(target, args);
    if (!spec) return std::string("none");
    std::string line = spec->process.program;
    for (const auto& a : spec->process.args) line += " [" + a + "]";
    if (!spec->in_terminal.empty()) line += " script:";
    for (const auto& a : spec->in_terminal) line += " [" + a + "]";
    EXPECT_TRUE(spec->process.new_session);
    EXPECT_EQ(spec->process.stdin_mode, platform::StreamMode::kNull);
    EXPECT_EQ(spec->process.stdout_mode, platform::StreamMode::kNull);
    return line;
  };
  EXPECT_EQ(run(script.string()), script.string() + " [--new-window] [u]");
  EXPECT_EQ(run("sh"), "sh [--new-window] [u]");
  EXPECT_EQ(run(app.string()), script.string() + " [--x] [--new-window] [u]");
  // No word of the command reaches the terminal's command line (which a terminal may hand to a
  // shell): the program and its words go into the launch script.
  const auto odd = dir.write("bin/a;touch x", "#!/no/such\n");
  ::chmod(odd.c_str(), 0755);
  const auto lone = dir.write("lone.desktop", "[Desktop Entry]\nType=Application\nName=L\n"
                                              "Terminal=true\nExec=\"" + odd.string() + "\"\n");
  const std::string in_terminal = std::string(kTerminalProgram) + " [-e] script: [";
  const bool terminal = find_program(kTerminalProgram).has_value();
  EXPECT_EQ(run(console.string(), {"u;touch y"}),
            terminal ? in_terminal + script.string() + "] [-d] [5] [u;touch y]" : "none");
  EXPECT_EQ(run(lone.string(), {}), terminal ? in_terminal + odd.string() + "]" : "none");
  EXPECT_EQ(run(document.string()), "xdg-open [" + document.string() + "]");
  EXPECT_EQ(run(dir.path().string()), "xdg-open [" + dir.path().string() + "]");
  EXPECT_EQ(run("https://example.org/a b"), "xdg-open [https://example.org/a b]");
  EXPECT_EQ(run("ms-settings:"), "xdg-open [ms-settings:]");
  EXPECT_EQ(run(broken.string()), "none");
  EXPECT_EQ(run("no-such-program-here"), "none");
  EXPECT_EQ(run(""), "none");
  EXPECT_EQ(run("sh\""), "none");
  EXPECT_EQ(run(dir.write("plain", "not executable").string() + "/x"), "none");
}

TEST(StartSpec, TheStarterRunsTheProgram) {
  fakes::TempDir dir;
  const auto marker = dir / "ran";
  SpawnStarter starter;
  EXPECT_TRUE(starter.cmd_start("sh", {"-c", "echo $1 > " + marker.string(), "sh", "yes"}));
  EXPECT_FALSE(starter.cmd_start("no-such-program-here", {}));
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) ::usleep(10'000);
  EXPECT_TRUE(fs::exists(marker));
}

// The script runs through a shell's command line, as a terminal hands it over: every word
// arrives as written, none runs, and the script is gone once it ran.
TEST(LaunchScript, RunsTheWordsAsWrittenAndRemovesItself) {
  fakes::TempDir dir;
  const auto out = dir / "out";
  const std::vector<std::string> words = {
      "https://a.example/x;touch " + (dir / "semicolon").string(),
      "$(touch " + (dir / "dollar").string() + ")",
      "`touch " + (dir / "backtick").string() + "`",
      "it's | touch " + (dir / "quote").string(),
      "two\nlines", "", "*"};
  std::vector<std::string> command = {"/bin/sh", "-c", "printf '%s|' \"$@\" > " + out.string(),
                                      "sh"};
  command.insert(command.end(), words.begin(), words.end());
  auto script = write_launch_script(dir.path(), command);
  ASSERT_TRUE(script.has_value()) << script.error();
  EXPECT_EQ(script->parent_path(), dir.path());
  struct stat info;
  ASSERT_EQ(::stat(script->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  ASSERT_EQ(std::system(script->c_str()), 0);
  std::string expected;
  for (const auto& w : words) expected += w + "|";
  std::ifstream file(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), expected);
  for (const char* made : {"semicolon", "dollar", "backtick", "quote"}) {
    EXPECT_FALSE(fs::exists(dir / made)) << made;
  }
  EXPECT_FALSE(fs::exists(*script));

  EXPECT_FALSE(write_launch_script(dir.path(), {}).has_value());
  EXPECT_FALSE(write_launch_script(dir.path(), {"sh", std::string("a\0b", 3)}).has_value());
  fs::create_directory(dir / "with space");
  EXPECT_FALSE(write_launch_script(dir / "with space", {"true"}).has_value());
}

TEST(LaunchScript, FolderIsPrivateInTheRuntimeFolderElseInTmp) {
  fakes::TempDir dir;
  auto keep = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto runtime = keep("XDG_RUNTIME_DIR"), tmp = keep("TMPDIR");
  fs::create_directory(dir / "run");
  fs::create_directory(dir / "tmp");
  ::chmod((dir / "run").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  auto folder = launch_script_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, dir / "run/com.velquor.dictation");
  EXPECT_TRUE(is_private_folder(*folder));

  // A runtime folder others may enter is not used; a folder someone else made is refused.
  ::chmod((dir / "run").c_str(), 0755);
  const auto in_tmp = dir / ("tmp/com.velquor.dictation-" + std::to_string(::getuid()));
  folder = launch_script_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, in_tmp);
  EXPECT_TRUE(is_private_folder(*folder));
  ::chmod(in_tmp.c_str(), 0777);
  EXPECT_FALSE(launch_script_folder().has_value());
  ::chmod(in_tmp.c_str(), 0700);
  ASSERT_EQ(::chown(in_tmp.c_str(), 12345, 12345), 0);
  EXPECT_FALSE(launch_script_folder().has_value());

  for (auto [name, value] : {std::pair{"XDG_RUNTIME_DIR", runtime}, std::pair{"TMPDIR", tmp}}) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

class AppEntriesTest : public ::testing::Test {
 protected:
  fakes::TempDir dir_;
  fs::path user_ = dir_ / "user/applications";
  fs::path system_ = dir_ / "system/applications";
  void write(const fs::path& root, std::string_view name, std::string_view text) {
    fs::create_directories((root / name).parent_path());
    dir_.write((root / name).lexically_relative(dir_.path()).string(), text);
  }
};

TEST_F(AppEntriesTest, WhatAMenuWouldShowUserEntriesFirst) {
  write(system_, "editor.desktop", entry("System Editor"));
  write(user_, "editor.desktop", entry("My Editor"));
  write(system_, "hidden.desktop", entry("Hidden One", "NoDisplay=true\n"));
  write(user_, "gone.desktop", entry("Gone", "Hidden=true\n"));
  write(system_, "gone.desktop", entry("Gone System"));
  write(system_, "link.desktop", "[Desktop Entry]\nType=Link\nName=A Link\nURL=https://x\n");
  write(system_, "tryexec.desktop", entry("Missing Tool", "TryExec=no-such-program-here\n"));
  write(system_, "kde/sub.desktop", entry("Sub Entry", "Categories=Utility;Calculator;\n"));
  write(system_, "notes.txt", "not an entry");
  write(system_, "UPPER.DESKTOP", entry("Upper"));
  fs::create_directory_symlink(system_, system_ / "kde/loop");  // leads back up the tree
  ASSERT_EQ(::mkfifo((system_ / "pipe.desktop").c_str(), 0600), 0);  // no writer: opening blocks

  auto entries = app_entries({user_, system_});
  auto got = names(entries);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"My Editor", "Sub Entry", "Upper"}));
  EXPECT_EQ(names(app_entries({user_, dir_ / "missing", system_})).size(), 3u);
  auto* calculator = first_entry_of_category(entries, "Calculator");
  ASSERT_NE(calculator, nullptr);
  EXPECT_EQ(calculator->name, "Sub Entry");
  EXPECT_EQ(first_entry_of_category(entries, "Settings"), nullptr);
}

TEST_F(AppEntriesTest, NamesInTheUsersLocale) {
  write(user_, "files.desktop",
        entry("Files", "Name[de]=Dateien\nName[de_CH]=Dateien CH\nName[fr]=Fichiers\n"));
  const char* saved = std::getenv("LC_ALL");
  std::string keep = saved ? saved : "";
  const std::pair<const char*, const char*> kCases[] = {
      {"de_CH.UTF-8", "Dateien CH"}, {"de_AT.UTF-8", "Dateien"}, {"fr_FR", "Fichiers"},
      {"C", "Files"}, {"ja_JP.UTF-8", "Files"}};
  for (const auto& [locale, name] : kCases) {
    ::setenv("LC_ALL", locale, 1);
    auto entries = app_entries({user_});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, name) << locale;
  }
  if (saved) ::setenv("LC_ALL", keep.c_str(), 1); else ::unsetenv("LC_ALL");
}

TEST(FindAppEntry, ExactBeforePrefixAndSkipWords) {
  auto make = [](std::vector<std::string> list) {
    std::vector<AppEntry> out;
    for (auto& n : list) out.push_back({fs::path(n), n, {}});
    return out;
  };
  const auto entries = make({"GIMP Help", "GIMP 2.10", "Help", "Uninstall Foo", "Foo", "Foobar"});
  auto find = [&](std::string_view name) {
    auto* e = find_app_entry(entries, name);
    return e ? e->name : std::string("none");
  };
  EXPECT_EQ(find("gimp"), "GIMP 2.10");
  EXPECT_EQ(find("help"), "Help");
  EXPECT_EQ(find("FOO"), "Foo");
  EXPECT_EQ(find("foob"), "Foobar");
  EXPECT_EQ(find("uninstall"), "none");
  EXPECT_EQ(find(""), "GIMP 2.10");
  EXPECT_EQ(find("calc"), "none");
}

}  // namespace
}  // namespace velq::desktop
