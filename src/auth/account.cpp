#include "auth/account.h"

#include <cstdlib>

#include "auth/auth_commands.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "build_settings.h"

namespace velq::auth {
namespace {

constexpr std::string_view kFields[] = {"origin", "clientId", "refreshToken"};

}  // namespace

std::string normalise_origin(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin);
}

std::string cloud_origin() {
  const char* value = std::getenv("VELQ_ZIDUVIZ_APP");
  if (value && is_valid_utf8(value)) return normalise_origin(value);
  return normalise_origin(build::kCloudOrigin);
}

std::filesystem::path account_path() { return app_data_file("account.json"); }

std::string account_file_text(const Account& stored) {
  OrderedJson record = OrderedJson::object();
  record["origin"] = stored.origin;
  record["clientId"] = stored.client_id;
  record["refreshToken"] = stored.refresh_token;
  return to_json_text(record);
}

Result<Account> parse_account_file(std::string_view text) {
  VELQ_ASSIGN_OR_RETURN(auto doc, parse_json(text));
  VELQ_ASSIGN_OR_RETURN(
      auto record, RecordReader::open(doc.value, "struct Account", kFields, doc.duplicates.get(),
                                      /*allow_array=*/false));
  Account account;
  std::string* targets[] = {&account.origin, &account.client_id, &account.refresh_token};
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    VELQ_ASSIGN_OR_RETURN(auto member, record.require(kFields[i]));
    VELQ_ASSIGN_OR_RETURN(auto text_value, read_string(*member));
    *targets[i] = std::move(text_value);
  }
  return account;
}

Account load_account(const Auth& auth) {
  auto text = read_regular_file(auth.deps().account_file, kRecordFileLimit);
  if (!text) return {};
  auto stored = parse_account_file(*text);
  if (!stored || stored->origin != cloud_origin()) return {};
  if (!stored->refresh_token.empty()) {
    using State = platform::Unprotected::State;
    auto opened = auth.deps().secrets->unprotect(stored->refresh_token);
    switch (opened.state) {
      case State::kOpened:
        stored->refresh_token = std::move(opened.plain);
        break;
      case State::kNotProtected:  // an older file's plain token; the next write protects it
        break;
      case State::kUnavailable:
      case State::kLocked:
        stored->sealed_token = std::move(stored->refresh_token);
        stored->refresh_token.clear();
        stored->keyring_locked = opened.state == State::kLocked;
        break;
      case State::kForeign:  // never sent as a token: the cloud could only refuse it
        stored->refresh_token.clear();
        break;
    }
  }
  return std::move(*stored);
}

Result<void> save_account(const Auth& auth, const Account& account, const EventSink& send_event) {
  Account stored = account;
  if (!stored.refresh_token.empty()) {
    VELQ_ASSIGN_OR_RETURN(auto protected_token, auth.deps().secrets->protect(stored.refresh_token));
    stored.refresh_token = std::move(protected_token);
  } else {
    stored.refresh_token = stored.sealed_token;
  }
  // Written through a temporary file so that a crash mid-write cannot leave a cut account; the
  // file holds a token, so only its owner may read it.
  if (auto written =
          write_file_replacing(auth.deps().account_file, account_file_text(stored), {0600, {}});
      !written) {
    return unexpected(written.error());
  }
  if (send_event) send_event("account", Json(account.has_token()));
  return {};
}

bool has_refresh_token(const Auth& auth) { return load_account(auth).has_token(); }

Json account(const Auth& auth) {
  const Account stored = load_account(auth);
  return Json{{"clientId", stored.client_id}, {"signedIn", stored.has_token()}};
}

Result<Json> remember_client(const Auth& auth, const std::string& client_id,
                             const EventSink& send_event) {
  std::string origin = cloud_origin();
  const Account stored = load_account(auth);
  if (auto saved = save_account(
          auth, {std::move(origin), client_id, stored.refresh_token, stored.sealed_token},
          send_event);
      !saved) {
    return unexpected(saved.error());
  }
  return Json(nullptr);
}

Json signed_in(const Auth& auth) { return Json(has_refresh_token(auth)); }

Json origin() { return Json(cloud_origin()); }

}  // namespace velq::auth
