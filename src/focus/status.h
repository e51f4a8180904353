// The description of the running focus session that pages, the agents' tool and the cover see.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "focus/records.h"

namespace velq::focus {

// The inactive form {active, now, supported} without a session, else the active form with the
// plan, times, locks, hidden names and the `ziduviz` flags. Keys in byte order.
Json focus_status(const std::optional<Session>& session, std::uint64_t now);
// The form sent once when a session ends.
Json ended_status(const Json& summary, std::uint64_t now);

// A note of `kind` with no further key ("started", "left", "nudge", "desk").
Json focus_note(std::string_view kind);

// `now_ms` as the focus records count time: never negative.
std::uint64_t focus_now(std::int64_t wall_ms);

}  // namespace velq::focus
