// The records of a focus session, their file focus.json, and the two process-wide slots: the
// running session and the current cover.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"

namespace velq::focus {

struct Step {
  std::string text;
  bool done = false;
};

struct Plan {
  std::string goal;
  std::uint64_t minutes = 0;
  std::vector<Step> steps;
  std::vector<std::string> open;    // names allowed during the session
  std::vector<std::string> pages;   // addresses opened at the start
  std::vector<std::string> locked;  // sites and apps covered during the session
  std::vector<std::string> apps;    // process stems hidden during the session
};

// A window the session hid.
struct Hidden {
  std::int64_t hwnd = 0;
  std::uint32_t pid = 0;
  std::string name;
};

struct Session {
  Plan plan;
  std::uint64_t started = 0;   // ms since 1970
  std::uint64_t deadline = 0;
  std::uint64_t stepped = 0;   // last step change or nudge
  bool warned = false;
  std::uint32_t locks = 0;     // covers shown plus windows hidden
  bool icons = false;          // the session hid the desktop icons
  std::optional<std::string> wallpaper;  // the wallpaper before the session cleared it
  std::optional<std::uint32_t> color;    // the desktop colour (0x00BBGGRR) before the session
  std::vector<Hidden> hidden;
  std::optional<std::string> home;  // id text of the desktop current at the start
  std::optional<std::string> desk;  // id text of the session's own desktop
};

// The current cover: one covered window and one page.
struct CoverState {
  std::string exe;
  std::string name;
  std::string page;
  std::string kind;  // "lock" or "ask"
  std::int64_t hwnd = 0;
  std::uint64_t since = 0;
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // where the cover was last placed
  bool shown = false;
};

// The running session and the current cover; never locked together.
inline Guarded<std::optional<Session>> FOCUS_SESSION;
inline Guarded<std::optional<CoverState>> COVER_STATE;

// A session from the text of focus.json. Any key may be missing; unknown keys are skipped; a
// repeated key, a wrong type or an out-of-range number fails the whole read.
Result<Session> read_session(std::string_view text);
// A plan from an already parsed value: an object, or an array of its members in field order.
Result<Plan> read_plan(const Json& value, const DuplicateKeys* duplicates = nullptr);

// The text of focus.json: keys in field order, two spaces a level, no final line break.
std::string focus_record_text(const Session& session);
// Saves the session whole (write_file_replacing: the old file or the new one, never a part, and
// nothing left beside it on failure); the OS error text of the step that fails.
Result<void> write_focus_record(const std::filesystem::path& path, const Session& session);

// The plan as an answer's object (keys in byte order).
Json plan_json(const Plan& plan);
// {kind, name, page} of a cover.
Json cover_record_json(const CoverState& cover);

}  // namespace velq::focus
