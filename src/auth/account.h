// The cloud origin and the account file: which cloud web application the pages talk to, and the
// account of the person signed in to it, kept in account.json with the refresh token protected.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "base/result.h"

namespace velq::auth {

// The sign-in record; the empty account (all three empty) stands for no account.
struct Account {
  std::string origin;
  std::string client_id;
  std::string refresh_token;  // plain; empty with an empty `sealed_token` means signed out
  // The stored protected token while no key that may open it can be reached (a keyring that has
  // not answered yet, a locked collection); `refresh_token` is then empty. Written back as it is.
  std::string sealed_token;
  // With `sealed_token`: the keyring that may hold its key answers, but stays locked.
  bool keyring_locked = false;

  bool has_token() const { return !refresh_token.empty() || !sealed_token.empty(); }
  bool operator==(const Account&) const = default;
};

// token_state's error while the stored token's key cannot be reached: a passing state.
inline constexpr const char* kTokenNotAvailableYet = "The sign-in is not available yet.";
// token_state's error once a locked keyring kept the key from kLockedKeyringTries calls in a row:
// only the person can end that state.
inline constexpr const char* kKeyringLocked =
    "Your sign-in is kept in the system keyring, which is locked: unlock it to go on.";
inline constexpr int kLockedKeyringTries = 3;

// `origin` with every trailing "/" removed; nothing else changes.
std::string normalise_origin(std::string_view origin);

// VELQ_ZIDUVIZ_APP when set and valid UTF-8 (also when empty), else the built-in origin; trailing
// slashes removed. Read afresh on every call. Any thread.
std::string cloud_origin();

// app_data_file("account.json").
std::filesystem::path account_path();

// The file's text for `stored`: one compact object with origin, clientId, refreshToken in that
// order. `stored.refresh_token` must already be in its protected form.
std::string account_file_text(const Account& stored);

// Parses account.json's text strictly: one object, the three keys required as strings (others
// ignored), no repeated key, nothing but white space after it. The refresh token stays as stored.
Result<Account> parse_account_file(std::string_view text);

// The account for the current origin; every problem (missing or unreadable file, bad content, a
// foreign origin) reads as the empty account. A stored token not in the protected form is taken as
// plain (an older file); a protected one whose key cannot be reached yet stays in `sealed_token`;
// one that no key of this user opens reads as no token. Any thread.
Account load_account(const Auth& auth);

// Writes the account whole (through a temporary file, mode 0600) with a non-empty refresh token
// protected (else the sealed token as it is), then sends `account` with has_token(). The error is the text of
// the protection or of the write; then no event is sent and the old file stays. Any thread; the
// last write wins.
Result<void> save_account(const Auth& auth, const Account& account, const EventSink& send_event);

// load_account has a token (also one whose key cannot be reached yet). Also decides at start-up whether the hub shows.
bool has_refresh_token(const Auth& auth);

}  // namespace velq::auth
