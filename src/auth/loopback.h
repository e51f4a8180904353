// The back-end half of the loopback sign-in redirect: a listener on 127.0.0.1 at a port the system
// chooses, and the wait for the one request to /callback that carries the sign-in's query.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "base/result.h"

namespace velq::auth {

inline constexpr std::chrono::seconds SIGN_IN_WAIT{600};
inline constexpr std::size_t REDIRECT_READ_LIMIT = 8192;
// How long one connection may take to deliver its request line. A browser's speculative
// connection that sends nothing must not hold up the real redirect behind it.
inline constexpr std::chrono::seconds kConnectionReadLimit{5};

inline constexpr std::string_view SIGNED_IN_PAGE =
    "<!doctype html><meta charset=utf-8><title>Velquor Ziduviz</title>"
    "<body style=\"font-family:system-ui,sans-serif;margin:48px\">"
    "<p>You are signed in. Go back to Velquor Ziduviz.</p>";

inline constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

inline constexpr std::string_view kStartAgain = "Start signing in again.";
inline constexpr std::string_view kTookTooLong = "Sign-in took too long. Try again.";

// The 200 answer with SIGNED_IN_PAGE.
std::string signed_in_answer();

// Judges one request: its bytes decoded as UTF-8 (invalid sequences as U+FFFD) and split at
// Unicode white space; when the second word starts with "/callback?", the rest of that word (not
// decoded, possibly empty). None for every other request.
std::optional<std::string> callback_query(std::string_view request);

// A non-blocking listener on 127.0.0.1 at a system-chosen port; the OS error text on failure.
Result<LoopbackListener> open_loopback_listener();

// Serves connections one after another until a request is accepted (answer 200, the query) or
// SIGN_IN_WAIT has passed since the call ("Sign-in took too long. Try again."). Each connection
// is read until its first line feed, at most REDIRECT_READ_LIMIT bytes, for at most
// kConnectionReadLimit (the overall deadline is not renewed); anything else gets the 404 and the
// wait goes on, also after a connection that the peer reset. Transient accept errors are retried;
// any other accept or read failure (also a listener shut down meanwhile) ends the wait with its
// OS error text. Writes never raise SIGPIPE. Blocks: a task thread.
Result<std::string> wait_for_redirect(const LoopbackListener& listener, Clock& clock,
                                      const SocketWait& wait);

// The real wait: poll() until the socket is readable or `deadline` on `clock` has passed.
SocketWait poll_wait(Clock& clock);

}  // namespace velq::auth
