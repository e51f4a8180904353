// Program names from image paths, and which programs are web browsers.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velq {

// The browser process stems of the focus rules and of the focus start, in table order.
inline constexpr std::array<std::string_view, 22> BROWSER_EXES = {
    "chrome",  "msedge", "brave",    "thorium",   "vivaldi", "opera",      "firefox", "arc",
    "zen",     "chromium", "librewolf", "waterfox", "floorp", "iexplore", "browser", "whale",
    "comet",   "dia",    "duckduckgo", "sidekick", "yandex", "opera_gx"};

// The browsers of the window steps (a shorter list, kept apart from BROWSER_EXES).
inline constexpr std::array<std::string_view, 11> BrowserExeNames = {
    "chrome", "msedge", "brave",  "vivaldi",  "thorium",        "opera",
    "firefox", "zen",   "arc",    "chromium", "velquor browser"};

// The image names that the same browsers carry on this system.
inline constexpr std::array<std::string_view, 5> kLinuxBrowserExes = {
    "firefox-esr", "firefox-bin", "vivaldi-bin", "chromium-browser", "zen-bin"};

// The part after the last '\' or '/', lower-cased, without a trailing ".exe". Cannot fail.
std::string exe_stem(std::string_view path);

// True when exe_stem(path) is one of BROWSER_EXES (or their names on this system).
bool is_browser_exe(std::string_view path);

// The file name of the path's last component without its last extension, case kept; empty
// when the path names no file ('\' and '/' both separate).
std::string path_stem_text(std::string_view path);

// True when the lower-cased path_stem_text is one of BrowserExeNames (or their names on this
// system).
bool is_browser_stem(std::string_view path);

}  // namespace velq
