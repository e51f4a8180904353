#include "auth/account.h"

#include <sys/stat.h>

#include "auth/auth_commands.h"
#include "auth_fakes.h"
#include "base/files.h"
#include "build_settings.h"
#include "fakes/fifo.h"
#include "fakes/file_size_limit.h"
#include "platform/posix/posix_secret_store.h"

namespace velq::auth {
namespace {

using testing::AuthFixture;
using testing::kOrigin;
using testing::ScopedEnv;

TEST(CloudOriginTest, OverrideAndBuiltIn) {
  struct Case {
    std::optional<std::string> env;
    std::string origin;
  };
  const std::string built_in = normalise_origin(build::kCloudOrigin);
  const Case cases[] = {
      {"https://a.test", "https://a.test"},
      {"https://a.test//", "https://a.test"},
      {"https://a.test/path/", "https://a.test/path"},
      {" HTTPS://A.test ", " HTTPS://A.test "},
      {"///", ""},
      {"", ""},
      {std::string("https://\xff.test"), built_in},  // not valid UTF-8
      {std::nullopt, built_in},
  };
  for (const Case& c : cases) {
    ScopedEnv env("VELQ_ZIDUVIZ_APP", c.env);
    EXPECT_EQ(cloud_origin(), c.origin) << c.env.value_or("(unset)");
    EXPECT_EQ(origin(), Json(c.origin));
  }
  EXPECT_FALSE(built_in.empty());
  EXPECT_NE(built_in.back(), '/');
}

class AccountTest : public AuthFixture {
 protected:
  void write(std::string_view text) {
    ASSERT_TRUE(write_file_replacing(file(), text));
  }
  std::string content() { return read_file(file()).value_or("(missing)"); }
};

TEST_F(AccountTest, FileTable) {
  struct Case {
    std::string text;
    Account expected;
  };
  const Account empty;
  const Account full{kOrigin, "client-1", "tok"};
  const Case cases[] = {
      {R"({"origin":"https://cloud.test","clientId":"client-1","refreshToken":"sealed:tok"})",
       full},
      {" {\"origin\":\"https://cloud.test\",\"clientId\":\"client-1\",\"refreshToken\":"
       "\"sealed:tok\"}\n\t ",
       full},
      // Plain tokens of older files read unchanged.
      {R"({"origin":"https://cloud.test","clientId":"client-1","refreshToken":"tok"})", full},
      {R"({"refreshToken":"sealed:tok","clientId":"client-1","origin":"https://cloud.test"})",
       full},
      {R"({"origin":"https://cloud.test","clientId":"client-1","refreshToken":"sealed:tok","x":[1]})",
       full},
      {R"({"origin":"https://cloud.test","clientId":"c","refreshToken":""})",
       Account{kOrigin, "c", ""}},
      // Foreign origins, also one that differs only by a trailing slash.
      {R"({"origin":"https://cloud.test/","clientId":"c","refreshToken":"sealed:tok"})", empty},
      {R"({"origin":"https://other.test","clientId":"c","refreshToken":"sealed:tok"})", empty},
      {R"({"origin":"https://cloud.test","clientId":"c"})", empty},
      {R"({"origin":"https://cloud.test","clientId":"c","refreshToken":null})", empty},
      {R"({"origin":"https://cloud.test","clientId":7,"refreshToken":"t"})", empty},
      {R"({"origin":"https://cloud.test","clientId":"a","clientId":"c","refreshToken":"t"})",
       empty},
      {R"({"origin":"https://cloud.test","clientId":"c","refreshToken":"t"} x)", empty},
      {R"({"origin":"https://cloud.test","clientId":"c","refreshToken":"t"}{})", empty},
      {R"(["https://cloud.test","c","t"])", empty},
      {"", empty},
      {"\xEF\xBB\xBF{\"origin\":\"https://cloud.test\",\"clientId\":\"c\",\"refreshToken\":\"t\"}",
       empty},
  };
  for (const Case& c : cases) {
    write(c.text);
    EXPECT_EQ(load_account(auth_), c.expected) << c.text;
  }
}

TEST_F(AccountTest, AFifoInPlaceOfTheFileIsSignedOut) {
  Account read{"x", "y", "z"};
  EXPECT_TRUE(fakes::returns_with_fifo(file(), [&] { read = load_account(auth_); }));
  EXPECT_EQ(read, Account());
}

TEST_F(AccountTest, MissingFileIsSignedOut) {
  EXPECT_EQ(load_account(auth_), Account());
  EXPECT_EQ(account(auth_), Json::parse(R"({"clientId":"","signedIn":false})"));
  EXPECT_EQ(signed_in(auth_), Json(false));
  EXPECT_FALSE(has_refresh_token(auth_));
}

TEST_F(AccountTest, SaveWritesCompactProtectedFileAndSendsEvent) {
  ASSERT_TRUE(save_account(auth_, {kOrigin, "c\"1", "tok\n"}, sink()));
  EXPECT_EQ(content(),
            R"({"origin":"https://cloud.test","clientId":"c\"1","refreshToken":"sealed:tok\n"})");
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, "account");
  EXPECT_EQ(events_[0].second, Json(true));
  EXPECT_EQ(account(auth_), Json::parse(R"({"clientId":"c\"1","signedIn":true})"));

  ASSERT_TRUE(save_account(auth_, {kOrigin, "c", ""}, sink()));
  EXPECT_EQ(content(), R"({"origin":"https://cloud.test","clientId":"c","refreshToken":""})");
  EXPECT_EQ(events_.back().second, Json(false));
}

TEST_F(AccountTest, FailedWriteKeepsOldFileAndSendsNothing) {
  ASSERT_TRUE(save_account(auth_, {kOrigin, "c", "old"}, sink()));
  events_.clear();
  {
    fakes::FileSizeLimit full(8);
    auto saved = save_account(auth_, {kOrigin, "c", "new"}, sink());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "File too large (os error 27)");
    auto remembered = remember_client(auth_, "d", sink());
    ASSERT_FALSE(remembered);
    EXPECT_EQ(remembered.error(), "File too large (os error 27)");
  }
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(load_account(auth_).refresh_token, "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);
}

TEST_F(AccountTest, FolderThatCannotBeMadeIsReported) {
  std::filesystem::create_directories(folder_.path());
  write_file_replacing(folder_.path() / "app", "a file").value();
  auto saved = save_account(auth_, {kOrigin, "c", "t"}, sink());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(events_.empty());
}

TEST_F(AccountTest, FailedProtectionWritesNothing) {
  secrets_->fail = true;
  auto saved = save_account(auth_, {kOrigin, "c", "t"}, sink());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "The key could not be made.");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(events_.empty());
  // Signing out needs no key.
  EXPECT_TRUE(save_account(auth_, {kOrigin, "c", ""}, sink()));
}

TEST_F(AccountTest, RememberClientKeepsTokenOfThisOriginOnly) {
  write(R"({"origin":"https://cloud.test","clientId":"old","refreshToken":"tok"})");
  ASSERT_EQ(remember_client(auth_, "new", sink()).value(), Json(nullptr));
  // The plain token was read and is now stored protected.
  EXPECT_EQ(content(),
            R"({"origin":"https://cloud.test","clientId":"new","refreshToken":"sealed:tok"})");
  EXPECT_EQ(events_.back().second, Json(true));

  write(R"({"origin":"https://other.test","clientId":"old","refreshToken":"sealed:tok"})");
  ASSERT_TRUE(remember_client(auth_, "fresh", sink()));
  EXPECT_EQ(content(), R"({"origin":"https://cloud.test","clientId":"fresh","refreshToken":""})");
  EXPECT_EQ(events_.back().second, Json(false));
}

// The real protection (key file only): a plain token of an older file is read as it is, and the
// next write leaves no trace of it in the clear.
TEST(AccountProtectionTest, PlainTokenIsReadAndReprotected) {
  ScopedEnv env("VELQ_ZIDUVIZ_APP", std::string(kOrigin));
  testing::TempFolder folder;
  AuthDeps deps;
  deps.account_file = folder.path() / "account.json";
  deps.secrets =
      platform::make_posix_secret_store({folder.path() / "local" / "account.key", false});
  Auth auth(std::move(deps));
  const std::string plain =
      R"({"origin":"https://cloud.test","clientId":"c","refreshToken":"plain-token"})";
  ASSERT_TRUE(write_file_replacing(auth.deps().account_file, plain));
  EXPECT_EQ(load_account(auth).refresh_token, "plain-token");

  ASSERT_TRUE(remember_client(auth, "c", {}));
  const std::string stored = read_file(auth.deps().account_file).value();
  EXPECT_EQ(stored.find("plain-token"), std::string::npos) << stored;
  EXPECT_EQ(load_account(auth).refresh_token, "plain-token");
  // A second process (a new store on the same key file) opens it as well.
  AuthDeps again;
  again.account_file = auth.deps().account_file;
  again.secrets =
      platform::make_posix_secret_store({folder.path() / "local" / "account.key", false});
  EXPECT_EQ(load_account(Auth(std::move(again))).refresh_token, "plain-token");
}

}  // namespace
}  // namespace velq::auth
