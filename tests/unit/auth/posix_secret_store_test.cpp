#include "platform/posix/posix_secret_store.h"

#include <sys/stat.h>

#include "auth_fakes.h"
#include "base/files.h"

namespace velq::platform {
namespace {

using auth::testing::TempFolder;
using State = Unprotected::State;

Unprotected opened(std::string plain) { return {State::kOpened, std::move(plain)}; }

class KeyFileStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<SecretStore> store() { return make_posix_secret_store({key_file_, false}); }
  TempFolder folder_;
  std::filesystem::path key_file_ = folder_.path() / "local" / "account.key";
};

TEST_F(KeyFileStoreTest, RoundTripThroughAKeyFileOfTheOwnerOnly) {
  auto first = store();
  EXPECT_EQ(first->unprotect("anything").state, State::kNotProtected);
  EXPECT_FALSE(std::filesystem::exists(key_file_));  // opening never makes a key

  const std::string token = "refresh-\xC3\xA9-token";
  auto sealed = first->protect(token);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->find("refresh"), std::string::npos);
  EXPECT_EQ(first->unprotect(*sealed), opened(token));
  auto again = first->protect(token);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed);  // a fresh nonce every time

  struct stat info {};
  ASSERT_EQ(::stat(key_file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  EXPECT_EQ(store()->unprotect(*sealed), opened(token));  // a later process opens it
  EXPECT_EQ(first->protect("").value().size() % 4, 0u);
  EXPECT_EQ(first->unprotect(first->protect("").value()), opened(""));
}

TEST_F(KeyFileStoreTest, ValuesThatDoNotOpen) {
  auto s = store();
  const std::string sealed = s->protect("token").value();
  std::string tampered = sealed;
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    std::string text;
    State state;
  };
  const Case cases[] = {
      {"plain-token", State::kNotProtected},
      {"", State::kNotProtected},
      {sealed + " ", State::kNotProtected},
      {"AAAA", State::kNotProtected},  // decodes, far too short
      {tampered, State::kForeign},
      {sealed.substr(0, sealed.size() - 4), State::kForeign},
      {sealed + "AAAA", State::kForeign},
      {std::string(80, 'A'), State::kForeign},  // decodes, long enough, does not open
  };
  for (const Case& c : cases) EXPECT_EQ(s->unprotect(c.text), (Unprotected{c.state, {}})) << c.text;

  // Another key opens nothing of this one.
  TempFolder other;
  EXPECT_EQ(make_posix_secret_store({other.path() / "k", false})->unprotect(sealed).state,
            State::kForeign);
}

TEST_F(KeyFileStoreTest, KeyFileThatCannotBeWrittenIsTheError) {
  std::filesystem::create_directories(key_file_);  // a folder where the key must go
  auto sealed = store()->protect("token");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "Is a directory (os error 21)");
}

TEST_F(KeyFileStoreTest, MalformedKeyFileIsReplaced) {
  ASSERT_TRUE(write_file_replacing(key_file_, "short"));
  auto s = store();
  const std::string sealed = s->protect("token").value();
  EXPECT_EQ(read_file(key_file_).value().size(), 32u);
  EXPECT_EQ(store()->unprotect(sealed), opened("token"));
}

}  // namespace
}  // namespace velq::platform
