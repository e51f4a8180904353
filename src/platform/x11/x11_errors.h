// One non-fatal X error handler for every connection of the X11 back ends (XSetErrorHandler is
// process-wide). Errors of watched connections are noted; others go on to the handler that was
// installed before ours.
#pragma once

struct _XDisplay;

namespace velq::platform {

// Any thread. Starts noting errors of `display` (installs the handler on first use).
void watch_errors(_XDisplay* display);
// Any thread. Stops noting errors of `display`; call before closing it.
void unwatch_errors(_XDisplay* display);
// The thread that uses `display`. Syncs with the server and tells whether an error arrived on
// the connection since the last call.
bool had_error(_XDisplay* display);
// The thread that uses `display`. As had_error, without the round trip: for use right after a
// request that waited for its reply (an error comes in place of that reply).
bool take_error(_XDisplay* display);

}  // namespace velq::platform
