#include "base/exe_names.h"

#include <gtest/gtest.h>

namespace velq {
namespace {

TEST(ExeNames, StemAndBrowserTable) {
  struct Case {
    std::string_view path;
    std::string_view stem;
    bool browser;
  };
  const Case kCases[] = {
      {"C:/Program Files/Thing/browser.exe", "browser", true},
      {"C:\\Apps\\CHROME.EXE", "chrome", true},
      {"/usr/bin/chrome", "chrome", true},
      {"/opt/x/chromedriver.exe", "chromedriver", false},
      {"/opt/x/chrome_proxy.exe", "chrome_proxy", false},
      {"", "", false},
      {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr", true},
      {"/usr/lib/chromium/chromium", "chromium", true},
      {"/opt/vivaldi/vivaldi-bin", "vivaldi-bin", true},
      {"/folder/", "", false},
      {".exe", "", false},
      {"/x/ÉDGE.EXE", "édge", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(exe_stem(c.path), c.stem) << c.path;
    EXPECT_EQ(is_browser_exe(c.path), c.browser) << c.path;
  }
}

TEST(ExeNames, PathStemText) {
  struct Case {
    std::string_view path;
    std::string_view stem;
  };
  const Case kCases[] = {
      {"C:\\Program Files\\Code\\Code.exe", "Code"},
      {"/usr/bin/xterm", "xterm"},
      {"/home/u/.profile", ".profile"},
      {"/a/archive.tar.gz", "archive.tar"},
      {"", ""},
      {"/a/..", ""},
      {"/a/b/", "b"},
      {"/", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(path_stem_text(c.path), c.stem) << c.path;
}

TEST(ExeNames, WindowStepBrowsers) {
  EXPECT_TRUE(is_browser_stem("C:\\x\\CHROME.EXE"));
  EXPECT_TRUE(is_browser_stem("/opt/velquor/Velquor Browser.exe"));
  EXPECT_TRUE(is_browser_stem("/usr/lib/firefox-esr/firefox-esr"));
  EXPECT_FALSE(is_browser_stem("C:\\x\\msedgewebview2.exe"));
  EXPECT_FALSE(is_browser_stem("/usr/bin/whale"));  // only in the focus rules' longer list
  EXPECT_FALSE(is_browser_stem(""));
}

}  // namespace
}  // namespace velq
