#include "auth/account.h"
#include "auth/auth_commands.h"
#include "auth_fakes.h"
#include "base/files.h"

namespace velq::auth {
namespace {

using std::chrono::seconds;
using testing::AuthFixture;
using testing::kOrigin;

Result<Tokens> parse_tokens(std::string_view text) {
  auto doc = parse_json(text);
  EXPECT_TRUE(doc) << text;
  return read_tokens(doc->value, doc->duplicates.get());
}

TEST(ReadTokensTest, Accepted) {
  struct Case {
    std::string_view text;
    std::optional<std::string> refresh;
    std::optional<std::uint64_t> expires_in;
  };
  const Case cases[] = {
      {R"({"access_token":"a"})", std::nullopt, std::nullopt},
      {R"({"access_token":"a","refresh_token":null,"expires_in":null})", std::nullopt,
       std::nullopt},
      {R"({"access_token":"a","refresh_token":"","expires_in":0})", "", 0},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3599,"token_type":"Bearer"})", "r",
       3599},
      {R"({"access_token":"a","expires_in":18446744073709551615})", std::nullopt,
       18446744073709551615u},
      {R"(["a","r",60])", "r", 60},
  };
  for (const Case& c : cases) {
    auto tokens = parse_tokens(c.text);
    ASSERT_TRUE(tokens) << c.text << ": " << tokens.error();
    EXPECT_EQ(tokens->access_token, "a");
    EXPECT_EQ(tokens->refresh_token, c.refresh) << c.text;
    EXPECT_EQ(tokens->expires_in, c.expires_in) << c.text;
  }
}

TEST(ReadTokensTest, Refused) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({})", "missing field `access_token`"},
      {R"({"refresh_token":"r"})", "missing field `access_token`"},
      {R"({"access_token":5})", "invalid type: integer `5`, expected a string"},
      {R"({"access_token":"a","refresh_token":1})", "invalid type: integer `1`, expected a string"},
      {R"({"access_token":"a","expires_in":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"access_token":"a","expires_in":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"access_token":"a","expires_in":"60"})", "invalid type: string \"60\", expected u64"},
      {R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token`"},
      {R"("a")", "invalid type: string \"a\", expected struct Tokens"},
      {R"(null)", "invalid type: null, expected struct Tokens"},
      {R"(["a"])", "invalid length 1, expected struct Tokens with 3 elements"},
  };
  for (const Case& c : cases) {
    auto tokens = parse_tokens(c.text);
    ASSERT_FALSE(tokens) << c.text;
    EXPECT_EQ(tokens.error(), c.error) << c.text;
  }
}

class TokensTest : public AuthFixture {
 protected:
  static Json access_state(std::string token) { return Json{{"access", std::move(token)}}; }
  Json state() { return token_state(auth_).value(); }
  void keep(std::string_view tokens, std::string client = "client") {
    auto read = parse_tokens(tokens);
    ASSERT_TRUE(read);
    ASSERT_EQ(keep_tokens(auth_, client, *read, sink()).value(), Json(nullptr));
  }
  const Json kRefresh = Json{{"clientId", "client"}, {"refresh", "r1"}};
  const Json kWait = Json{{"wait", true}};
  const Json kSignedOut = Json{{"signedOut", true}};
};

TEST_F(TokensTest, SignedOutWithoutAccount) {
  EXPECT_EQ(state(), kSignedOut);
  EXPECT_EQ(token_failed(auth_), Json(nullptr));
  EXPECT_EQ(state(), kSignedOut);
}

TEST_F(TokensTest, AccessTokenUntilSixtySecondsBeforeExpiry) {
  keep(R"({"access_token":"a1","refresh_token":"r1","expires_in":61})");
  EXPECT_EQ(state(), access_state("a1"));
  clock_.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(state(), access_state("a1"));
  clock_.advance(std::chrono::milliseconds(1));  // exactly 60 s left: no longer answered
  EXPECT_EQ(state(), kRefresh);

  for (std::string_view lifetime : {"0", "60"}) {
    keep(R"({"access_token":"a2","expires_in":)" + std::string(lifetime) + "}");
    EXPECT_EQ(state(), kRefresh) << lifetime;
  }
  // Absent lifetime is an hour.
  keep(R"({"access_token":"a3"})");
  clock_.advance(seconds(3600 - 61));
  EXPECT_EQ(state(), access_state("a3"));
  clock_.advance(seconds(1));
  EXPECT_EQ(state(), kRefresh);
}

TEST_F(TokensTest, LifetimeBeyondTheClockNeverExpires) {
  keep(R"({"access_token":"a","refresh_token":"r1","expires_in":18446744073709551615})");
  clock_.advance(std::chrono::hours(24 * 365 * 100));
  EXPECT_EQ(state(), access_state("a"));
}

TEST_F(TokensTest, LeaseSequence) {
  keep(R"({"access_token":"a","refresh_token":"r1","expires_in":0})");
  EXPECT_EQ(state(), kRefresh);
  EXPECT_EQ(state(), kWait);
  clock_.advance(seconds(19));
  EXPECT_EQ(state(), kWait);
  EXPECT_EQ(token_failed(auth_), Json(nullptr));
  EXPECT_EQ(state(), kRefresh);  // freed: handed out at once, new lease
  clock_.advance(seconds(19));
  EXPECT_EQ(state(), kWait);
  clock_.advance(seconds(1));  // 20 s after the last hand-out: the lease ran out
  EXPECT_EQ(state(), kRefresh);
  EXPECT_EQ(state(), kWait);
  keep(R"({"access_token":"b","expires_in":0})");  // keep_tokens frees the lease
  EXPECT_EQ(state(), kRefresh);
  ASSERT_TRUE(sign_out(auth_, sink()));
  EXPECT_EQ(state(), kSignedOut);
}

TEST_F(TokensTest, KeepTokensRefreshTokenRules) {
  keep(R"({"access_token":"a","refresh_token":"r1"})");
  EXPECT_EQ(load_account(auth_), (Account{kOrigin, "client", "r1"}));
  EXPECT_EQ(events_.back().second, Json(true));

  keep(R"({"access_token":"b"})", "client2");  // no refresh token: the stored one stays
  EXPECT_EQ(load_account(auth_), (Account{kOrigin, "client2", "r1"}));

  keep(R"({"access_token":"c","refresh_token":"","expires_in":120})");
  EXPECT_EQ(load_account(auth_), (Account{kOrigin, "client", ""}));
  EXPECT_EQ(events_.back().second, Json(false));
  EXPECT_EQ(signed_in(auth_), Json(false));
  EXPECT_EQ(state(), access_state("c"));
  clock_.advance(seconds(60));
  EXPECT_EQ(state(), kSignedOut);
}

TEST_F(TokensTest, KeepTokensCachesAccessEvenWhenTheWriteFails) {
  keep(R"({"access_token":"a","refresh_token":"r1","expires_in":0})");
  EXPECT_EQ(state(), kRefresh);
  secrets_->fail = true;
  auto kept =
      keep_tokens(auth_, "client",
                  parse_tokens(R"({"access_token":"b","refresh_token":"r2"})").value(), sink());
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "The key could not be made.");
  EXPECT_EQ(state(), access_state("b"));
  EXPECT_EQ(load_account(auth_).refresh_token, "r1");
}

TEST_F(TokensTest, ForeignAccountIsSignedOut) {
  ASSERT_TRUE(write_file_replacing(
      file(), R"({"origin":"https://other.test","clientId":"c","refreshToken":"sealed:r"})"));
  EXPECT_EQ(state(), kSignedOut);
}

// A token protected with a key the keyring has not given yet is neither handed out (the page would
// send the protected text, the cloud refuse it and the page sign out) nor dropped by a write.
TEST_F(TokensTest, TokenWhoseKeyIsNotReachableYetIsKeptAndWaitedFor) {
  const std::string stored =
      R"({"origin":"https://cloud.test","clientId":"client","refreshToken":"locked:r1"})";
  ASSERT_TRUE(write_file_replacing(file(), stored));
  auto pending = token_state(auth_);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error(), kTokenNotAvailableYet);
  EXPECT_TRUE(has_refresh_token(auth_));
  EXPECT_EQ(account(auth_), Json::parse(R"({"clientId":"client","signedIn":true})"));

  // Writes that keep the stored token keep it as it is.
  ASSERT_TRUE(remember_client(auth_, "client", sink()));
  keep(R"({"access_token":"a1","expires_in":0})");
  EXPECT_EQ(read_file(file()).value(), stored);
  EXPECT_EQ(events_.back().second, Json(true));

  // Once the key can be reached the token is handed out at once: no lease was taken meanwhile.
  secrets_->unlocked = true;
  EXPECT_EQ(state(), kRefresh);
}

// A keyring that answers but stays locked: after a few tries the refusal says to unlock it; a
// keyring that has not answered yet, or one unlocked, starts the count afresh.
TEST_F(TokensTest, KeyringThatStaysLockedIsNamedAfterAFewTries) {
  ASSERT_TRUE(write_file_replacing(
      file(), R"({"origin":"https://cloud.test","clientId":"client","refreshToken":"locked:r1"})"));
  auto refusal = [&] {
    auto answer = token_state(auth_);
    return answer ? std::string("answered") : answer.error();
  };
  secrets_->keyring_locked = true;
  for (int k = 1; k < kLockedKeyringTries; ++k) EXPECT_EQ(refusal(), kTokenNotAvailableYet) << k;
  EXPECT_EQ(refusal(), kKeyringLocked);
  EXPECT_EQ(refusal(), kKeyringLocked);
  secrets_->keyring_locked = false;  // the daemon went away: not the person's to mend
  EXPECT_EQ(refusal(), kTokenNotAvailableYet);
  secrets_->keyring_locked = true;
  EXPECT_EQ(refusal(), kTokenNotAvailableYet);
  EXPECT_TRUE(has_refresh_token(auth_));
  secrets_->unlocked = true;
  EXPECT_EQ(state(), kRefresh);
}

TEST_F(TokensTest, ProtectedTokenThatNoKeyOpensIsNeverHandedOutAsPlain) {
  ASSERT_TRUE(write_file_replacing(
      file(), R"({"origin":"https://cloud.test","clientId":"c","refreshToken":"foreign:x"})"));
  EXPECT_EQ(state(), kSignedOut);
  EXPECT_FALSE(has_refresh_token(auth_));
}

TEST_F(TokensTest, SignOutKeepsClientAndClearsCache) {
  keep(R"({"access_token":"a","refresh_token":"r1"})");
  ASSERT_EQ(sign_out(auth_, sink()).value(), Json(nullptr));
  EXPECT_EQ(read_file(file()).value(),
            R"({"origin":"https://cloud.test","clientId":"client","refreshToken":""})");
  EXPECT_EQ(events_.back(), (std::pair<std::string, Json>("account", Json(false))));
  EXPECT_EQ(state(), kSignedOut);
  EXPECT_EQ(account(auth_), Json::parse(R"({"clientId":"client","signedIn":false})"));
}

TEST_F(TokensTest, SignOutWithoutFileWritesTheEmptyAccount) {
  ASSERT_EQ(sign_out(auth_, sink()).value(), Json(nullptr));
  EXPECT_EQ(read_file(file()).value(), R"({"origin":"","clientId":"","refreshToken":""})");
  EXPECT_EQ(events_.size(), 1u);
}

}  // namespace
}  // namespace velq::auth
