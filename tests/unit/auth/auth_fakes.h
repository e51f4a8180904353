// Fakes and fixtures shared by the sign-in tests.
#pragma once

#include "fakes/temp_dir.h"
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth.h"
#include "base/clock.h"

namespace velq::auth::testing {

// Time moves only when a test moves it (or a fake wait jumps to its deadline).
class FakeClock final : public Clock {
 public:
  SteadyTime steady_now() override { return now_; }
  std::int64_t wall_ms() override { return 0; }
  void sleep_for(Millis duration) override { now_ += duration; }
  void advance(std::chrono::nanoseconds by) { now_ += by; }
  void set(SteadyTime at) { now_ = at; }

 private:
  SteadyTime now_ = SteadyTime(std::chrono::hours(1));
};

// "sealed:" + the text opens; "locked:..." is protected with a key not reachable yet (until
// `unlocked` is set, when it opens like "sealed:"; while `keyring_locked` is set the keyring says
// it is locked), "foreign:..." with a key of someone else; anything else is not protected.
// protect fails while `fail` is set.
class FakeSecretStore final : public platform::SecretStore {
 public:
  Result<std::string> protect(std::string_view plain) override {
    if (fail) return unexpected("The key could not be made.");
    return "sealed:" + std::string(plain);
  }
  platform::Unprotected unprotect(std::string_view text) override {
    using State = platform::Unprotected::State;
    if (text.starts_with("sealed:")) return {State::kOpened, std::string(text.substr(7))};
    if (text.starts_with("locked:")) {
      if (unlocked) return {State::kOpened, std::string(text.substr(7))};
      return {keyring_locked ? State::kLocked : State::kUnavailable, {}};
    }
    if (text.starts_with("foreign:")) return {State::kForeign, {}};
    return {State::kNotProtected, {}};
  }
  bool fail = false;
  bool unlocked = false;
  bool keyring_locked = false;
};

using TempFolder = fakes::TempDir;

// Sets (or with none, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline constexpr const char* kOrigin = "https://cloud.test";

// An Auth on a temporary account.json, a fake clock and a fake secret store, for the origin
// kOrigin; every event sent is recorded.
class AuthFixture : public ::testing::Test {
 protected:
  AuthFixture() : auth_(make_deps()) {}

  AuthDeps make_deps() {
    AuthDeps deps;
    deps.account_file = folder_.path() / "app" / "account.json";
    deps.secrets = secrets_;
    deps.clock = &clock_;
    return deps;
  }
  EventSink sink() {
    return [this](std::string_view event, const Json& payload) {
      events_.emplace_back(std::string(event), payload);
    };
  }
  const std::filesystem::path& file() const { return auth_.deps().account_file; }

  ScopedEnv origin_env_{"VELQ_ZIDUVIZ_APP", std::string(kOrigin)};
  TempFolder folder_;
  FakeClock clock_;
  std::shared_ptr<FakeSecretStore> secrets_ = std::make_shared<FakeSecretStore>();
  Auth auth_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace velq::auth::testing
