#include "auth/account.h"
#include "auth/auth_commands.h"

namespace velq::auth {
namespace {

constexpr std::string_view kTokenFields[] = {"access_token", "refresh_token", "expires_in"};

// now + `seconds`, or the latest instant the clock can hold when that does not fit.
SteadyTime expiry_after(SteadyTime now, std::uint64_t seconds) {
  using Seconds = std::chrono::seconds;
  const auto room = std::chrono::duration_cast<Seconds>(SteadyTime::max() - now).count();
  if (room < 0 || seconds > static_cast<std::uint64_t>(room)) return SteadyTime::max();
  return now + Seconds(static_cast<Seconds::rep>(seconds));
}

}  // namespace

Result<Tokens> read_tokens(const Json& value, const DuplicateKeys* duplicates) {
  VELQ_ASSIGN_OR_RETURN(auto record,
                        RecordReader::open(value, "struct Tokens", kTokenFields, duplicates,
                                           /*allow_array=*/true));
  if (value.is_array() && value.size() < std::size(kTokenFields)) {
    return unexpected(invalid_length(value.size(), "struct Tokens with 3 elements"));
  }
  Tokens tokens;
  VELQ_ASSIGN_OR_RETURN(auto access, record.require("access_token"));
  VELQ_ASSIGN_OR_RETURN(auto access_text, read_string(*access));
  tokens.access_token = std::move(access_text);
  VELQ_ASSIGN_OR_RETURN(auto refresh, read_optional_string(record.get("refresh_token")));
  tokens.refresh_token = std::move(refresh);
  if (const Json* expires = record.get("expires_in"); expires && !expires->is_null()) {
    VELQ_ASSIGN_OR_RETURN(auto seconds, read_u64(*expires));
    tokens.expires_in = seconds;
  }
  return tokens;
}

Result<Json> keep_tokens(Auth& auth, const std::string& client_id, const Tokens& tokens,
                         const EventSink& send_event) {
  const SteadyTime expires_at =
      expiry_after(auth.clock().steady_now(), tokens.expires_in.value_or(DEFAULT_TOKEN_LIFETIME));
  auth.access.set(AccessToken{tokens.access_token, expires_at});
  auth.last_handout.set(std::nullopt);
  Account next{cloud_origin(), client_id, {}, {}};
  if (tokens.refresh_token) {
    next.refresh_token = *tokens.refresh_token;
  } else {
    Account stored = load_account(auth);
    next.refresh_token = std::move(stored.refresh_token);
    next.sealed_token = std::move(stored.sealed_token);
  }
  VELQ_RETURN_IF_ERROR(save_account(auth, next, send_event));
  return Json(nullptr);
}

Result<Json> token_state(Auth& auth) {
  {
    auto access = auth.access.lock();
    if (*access && (*access)->expires_at > auth.clock().steady_now() + REFRESH_MARGIN) {
      return Json{{"access", (*access)->token}};
    }
  }
  const Account stored = load_account(auth);
  if (stored.refresh_token.empty()) {
    // A token whose key the keyring has not given yet is kept, not handed out or refused. A
    // keyring that stays locked waits for the person: after a few tries they are told so.
    if (!stored.sealed_token.empty()) {
      auto refusals = auth.locked_refusals.lock();
      *refusals = stored.keyring_locked ? *refusals + 1 : 0;
      return unexpected(*refusals >= kLockedKeyringTries ? kKeyringLocked : kTokenNotAvailableYet);
    }
    return Json{{"signedOut", true}};
  }
  {
    auto handout = auth.last_handout.lock();
    const SteadyTime now = auth.clock().steady_now();
    if (!*handout || now - **handout >= HANDOUT_GAP) {
      *handout = now;
      return Json{{"clientId", stored.client_id}, {"refresh", stored.refresh_token}};
    }
  }
  return Json{{"wait", true}};
}

Json token_failed(Auth& auth) {
  auth.last_handout.set(std::nullopt);
  return Json(nullptr);
}

Result<Json> sign_out(Auth& auth, const EventSink& send_event) {
  auth.access.set(std::nullopt);
  auth.last_handout.set(std::nullopt);
  Account stored = load_account(auth);
  stored.refresh_token.clear();
  stored.sealed_token.clear();
  VELQ_RETURN_IF_ERROR(save_account(auth, stored, send_event));
  return Json(nullptr);
}

}  // namespace velq::auth
