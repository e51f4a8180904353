// The judgement of one window under a focus plan, and the text rules it is made of. Pure
// functions: any thread, no state, no failure.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "focus/records.h"

namespace velq::focus {

struct GuardVerdict {
  enum class Kind { kAllowed, kLock, kAsk, kHide };
  Kind kind = Kind::kAllowed;
  std::string name;  // what the user is shown for the window; empty for Allowed
  bool operator==(const GuardVerdict&) const = default;
};

// Process stems that are never covered or hidden.
inline constexpr std::array<std::string_view, 22> EXEMPT_PROCESSES = {
    "explorer", "taskmgr",   "velq-ziduviz", "velq-ziduviz", "zed",        "code",
    "cursor",   "claude",    "windowsterminal", "wt",        "powershell", "pwsh",
    "cmd",      "conhost",   "node",         "mintty",       "git-bash",   "searchhost",
    "startmenuexperiencehost", "shellexperiencehost", "lockapp", "msedgewebview2"};

// Folder fragments of game installations, found in the lower-cased path with '/' read as '\'.
inline constexpr std::array<std::string_view, 11> GAME_PATHS = {
    "\\steamapps\\common\\", "\\steam\\steam.exe", "\\epic games\\",
    "\\riot games\\",        "\\xboxgames\\",      "\\gog galaxy\\games\\",
    "\\ubisoft game launcher\\games\\", "\\ea games\\", "\\battle.net\\",
    "\\roblox\\",            "\\.minecraft\\"};

inline constexpr std::array<std::string_view, 20> BROWSER_NAMES = {
    "Google Chrome", "Thorium",  "Microsoft Edge", "Brave",       "Vivaldi",
    "Opera",         "Mozilla Firefox", "Firefox", "Chromium",    "Arc",
    "Zen Browser",   "Zen",      "LibreWolf",      "Waterfox",    "Floorp",
    "Comet",         "Dia",      "DuckDuckGo",     "Yandex Browser", "Whale"};

inline constexpr std::array<std::string_view, 3> BROWSER_SUFFIX_SEPARATORS = {
    " - ", " \u2014 ", " \u2013 "};

inline constexpr std::array<std::string_view, 6> TITLE_SEPARATORS = {
    " - ", " | ", " \u2013 ", " \u2014 ", " \u00B7 ", " / "};

// Whether `word` (trimmed) occurs in `text` as a whole word or phrase, ignoring case. A side of
// the word that is not a word character is not bounded.
bool contains_word(std::string_view text, std::string_view word);
// The page's own title inside a browser's window title; empty when it is only a browser's name.
std::string page_title_of(std::string_view title);
// The site or app name of a title (its last part), at most 60 characters.
std::string title_site_name(std::string_view title);
// ASCII case-insensitive equality (different byte lengths never match).
bool ascii_equal(std::string_view a, std::string_view b);
// The entry without every leading "/ ".
std::string_view without_slash_prefix(std::string_view entry);

// The verdict for a window from its process's image path, its title and the plan.
GuardVerdict guard_verdict(std::string_view path, std::string_view title, const Plan& plan);

}  // namespace velq::focus
