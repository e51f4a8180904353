// The bodies of the sign-in commands, free of the web-view framework. The caller decodes the
// arguments (argument errors are its own frame) and answers the call once with the result: the
// JSON value, or the error text as the call's error.
//
// Threads: every command except the last two answers at once on the thread that receives the
// call (they read or write account.json, which is small). open_callback and await_code are for a
// task thread: await_code blocks up to SIGN_IN_WAIT.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "auth/auth.h"
#include "base/json.h"
#include "base/result.h"

namespace velq::auth {

inline constexpr std::chrono::seconds REFRESH_MARGIN{60};
inline constexpr std::chrono::seconds HANDOUT_GAP{20};
inline constexpr std::uint64_t DEFAULT_TOKEN_LIFETIME = 3600;  // seconds

// The argument `tokens` of keep_tokens: the token endpoint's answer as the page received it.
struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;  // none keeps the stored one
  std::optional<std::uint64_t> expires_in;   // seconds; none is DEFAULT_TOKEN_LIFETIME
};

// Reads `tokens`: an object (other keys ignored) or an array of the three members in order.
// Errors, for the argument frame: "invalid type: {}, expected struct Tokens", "missing field
// `access_token`", "duplicate field `{}`" (when `duplicates` from parse_json is given), and the
// members' own type errors ("... expected a string", "... expected u64").
Result<Tokens> read_tokens(const Json& value, const DuplicateKeys* duplicates = nullptr);

// `account`: {"clientId": text, "signedIn": boolean} of the stored account.
Json account(const Auth& auth);

// `remember_client`: keeps `client_id` for the current origin with the stored refresh token (none
// when the file was for another origin). Null, or the error text of the write. Sends `account`.
Result<Json> remember_client(const Auth& auth, const std::string& client_id,
                             const EventSink& send_event);

// `keep_tokens`: caches the access token (also when the write then fails), ends a hand-out and
// stores the account with the new refresh token, or the stored one when `tokens` has none.
// Null, or the error text of the write. Sends `account`.
Result<Json> keep_tokens(Auth& auth, const std::string& client_id, const Tokens& tokens,
                         const EventSink& send_event);

// `token_state`: exactly one of {"access": token} (more than REFRESH_MARGIN left),
// {"clientId": id, "refresh": token} (to one caller per HANDOUT_GAP), {"wait": true},
// {"signedOut": true}. Fails with kTokenNotAvailableYet while the stored token's key cannot be
// reached: the pages take that as a passing failure and ask again later; with kKeyringLocked
// instead from the kLockedKeyringTries-th call in a row that a locked keyring refused.
Result<Json> token_state(Auth& auth);

// `token_failed`: ends a hand-out so the next token_state hands the refresh token out at once.
// Answers null.
Json token_failed(Auth& auth);

// `sign_out`: forgets the access token and any hand-out, then stores the account with an empty
// refresh token (the client id stays). Null, or the error text of the write. Sends `account`.
Result<Json> sign_out(Auth& auth, const EventSink& send_event);

// `signed_in`: whether the stored account has a refresh token (a JSON boolean).
Json signed_in(const Auth& auth);

// `origin`: the cloud origin (a JSON string).
Json origin();

// `open_callback`: opens a new loopback listener, puts it in place of any earlier one (whose port
// closes) and answers its port as a JSON number; an await_code already running for an earlier
// sign-in then ends with "Start signing in again.". The error is the OS error text; the earlier
// listener and wait then stay. Task thread.
Result<Json> open_callback(Auth& auth);

// `await_code`: takes the listener and waits for the sign-in redirect; answers its raw query text.
// Errors: "Start signing in again." (no listener, or a later open_callback replaced this wait),
// "Sign-in took too long. Try again.", an OS error text of accepting or reading. Blocks up to
// SIGN_IN_WAIT: task thread.
Result<Json> await_code(Auth& auth);

}  // namespace velq::auth
