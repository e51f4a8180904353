// Start at login through an XDG autostart entry in a test folder.
#include "framework/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace velq::framework {
namespace {

class AutostartTest : public ::testing::Test {
 protected:
  fakes::TempDir temp_;
  const std::filesystem::path& root_ = temp_.path();
};

TEST_F(AutostartTest, EnableQueryDisable) {
  Autostart autostart(root_ / "autostart", "com.velquor.dictation", "/opt/velq/velq-ziduviz",
                      "Velquor Ziduviz");
  EXPECT_FALSE(*autostart.is_enabled());
  EXPECT_TRUE(autostart.disable().has_value());  // nothing to remove is fine
  ASSERT_TRUE(autostart.enable().has_value());   // the folder is made
  EXPECT_EQ(autostart.entry_path(), root_ / "autostart" / "com.velquor.dictation.desktop");
  EXPECT_TRUE(*autostart.is_enabled());
  EXPECT_EQ(*read_file(autostart.entry_path()),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Velquor Ziduviz\n"
            "Exec=\"/opt/velq/velq-ziduviz\"\nTryExec=/opt/velq/velq-ziduviz\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(autostart.enable().has_value());  // again: replaced, still one entry
  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_FALSE(*autostart.is_enabled());
}

TEST_F(AutostartTest, AnEntryTurnedOffByTheDesktopIsNotEnabled) {
  Autostart autostart(root_, "id", "/p", "N");
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::ofstream(autostart.entry_path()) << "[Desktop Entry]\nExec=/p\n" << off << "\n";
    EXPECT_FALSE(*autostart.is_enabled()) << off;
  }
}

TEST_F(AutostartTest, AnEnabledEntryFollowsTheRunningProgram) {
  Autostart installed(root_, "id", "/usr/bin/velq-ziduviz", "N");
  EXPECT_FALSE(*installed.follow_program());  // no entry: none is made
  EXPECT_FALSE(std::filesystem::exists(installed.entry_path()));

  // Turned on by a run from a build folder, then the installed program starts.
  ASSERT_TRUE(Autostart(root_, "id", "/home/me/src/build/velq-ziduviz", "N").enable());
  EXPECT_TRUE(*installed.follow_program());
  EXPECT_EQ(*read_file(installed.entry_path()), installed.entry_text());
  EXPECT_FALSE(*installed.follow_program());  // already its own

  // Written before entries carried TryExec: mended, so a removed program is skipped at login.
  std::ofstream(installed.entry_path())
      << "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/velq-ziduviz\"\n";
  EXPECT_TRUE(*installed.follow_program());
  EXPECT_EQ(*read_file(installed.entry_path()), installed.entry_text());

  // Turned off by the person: left off, for whichever program.
  const std::string off = "[Desktop Entry]\nExec=\"/old\"\nHidden=true\n";
  std::ofstream(installed.entry_path()) << off;
  EXPECT_FALSE(*installed.follow_program());
  EXPECT_EQ(*read_file(installed.entry_path()), off);
}

TEST_F(AutostartTest, TheUsersOwnEditsOfAnEntryForThisProgramStay) {
  Autostart autostart(root_, "id", "/usr/bin/velq-ziduviz", "N");
  std::string edited = autostart.entry_text() + "X-GNOME-Autostart-Delay=10\n";
  std::ofstream(autostart.entry_path()) << edited;
  EXPECT_FALSE(*autostart.follow_program());
  EXPECT_EQ(*read_file(autostart.entry_path()), edited);
}

// An entry that is no regular file is an error at once: start-up reads it on the main thread.
TEST_F(AutostartTest, AnEntryThatIsNoRegularFileIsAnErrorWithoutWaiting) {
  Autostart autostart(root_, "id", "/usr/bin/velq-ziduviz", "N");
  const auto fifo = root_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case kCases[] = {
      {"a FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to a FIFO", [&](const auto& p) { std::filesystem::create_symlink(fifo, p); }},
      {"a link to an endless device",
       [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : kCases) {
    std::filesystem::remove(autostart.entry_path());
    c.make(autostart.entry_path());
    EXPECT_FALSE(autostart.is_enabled().has_value()) << c.what;
    EXPECT_FALSE(autostart.follow_program().has_value()) << c.what;
    EXPECT_FALSE(std::filesystem::is_regular_file(
        std::filesystem::symlink_status(autostart.entry_path())))
        << c.what << ": left as it was";
  }
}

TEST_F(AutostartTest, AnEntryLinkedElsewhereIsReplacedNotWrittenThrough) {
  Autostart autostart(root_, "id", "/usr/bin/velq-ziduviz", "N");
  const auto kept = root_ / "dotfiles.desktop";
  const std::string old = "[Desktop Entry]\nExec=\"/old/velq-ziduviz\"\n";
  std::ofstream(kept) << old;
  std::filesystem::create_symlink(kept, autostart.entry_path());
  EXPECT_TRUE(*autostart.follow_program());
  EXPECT_EQ(*read_file(autostart.entry_path()), autostart.entry_text());
  EXPECT_EQ(*read_file(kept), old);
}

TEST_F(AutostartTest, AFolderWhereTheEntryMustBeFails) {
  Autostart autostart(root_, "id", "/p", "N");
  std::filesystem::create_directories(autostart.entry_path() / "x");
  EXPECT_FALSE(autostart.enable().has_value());
  EXPECT_FALSE(autostart.disable().has_value());
}

TEST(AutostartQuoteTest, ExecArguments) {
  EXPECT_EQ(quote_exec_argument("/a b/c"), "\"/a b/c\"");
  EXPECT_EQ(quote_exec_argument("/a\"b`c$d\\e"), "\"/a\\\"b\\`c\\$d\\\\e\"");
  EXPECT_EQ(quote_exec_argument("/100%/x"), "\"/100%%/x\"");
  // The value's own escaping doubles the backslashes once more.
  Autostart autostart("/tmp", "id", "/a\\b", "N");
  EXPECT_NE(autostart.entry_text().find("Exec=\"/a\\\\\\\\b\"\n"), std::string::npos)
      << autostart.entry_text();
  // TryExec names the same file, as a plain string value.
  EXPECT_NE(autostart.entry_text().find("TryExec=/a\\\\b\n"), std::string::npos)
      << autostart.entry_text();
}

}  // namespace
}  // namespace velq::framework
