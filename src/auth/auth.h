// The sign-in state that lives for the whole run: the cached access token, the loopback side of
// a sign-in in progress and the last refresh-token hand-out, each behind its own mutex, plus
// what the sign-in code reaches outside itself (fixed at construction).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/json.h"
#include "platform/secret_store.h"

namespace velq::auth {

// Sends an event to every page. Any thread; a failed send is the sender's to ignore.
using EventSink = std::function<void(std::string_view event, const Json& payload)>;

// Waits until `socket` is readable (or in error, which the next call then reports) or `deadline`
// passes on the Auth's clock; true when the socket is ready. Tests script it to reach time limits
// at once.
using SocketWait = std::function<bool(int socket, SteadyTime deadline)>;

struct AuthDeps {
  std::filesystem::path account_file;              // account.json
  std::shared_ptr<platform::SecretStore> secrets;  // required: protects the refresh token at rest
  Clock* clock = &system_clock();                  // monotonic time of tokens and the sign-in wait
  SocketWait wait;                                 // empty: poll() against `clock`
};

// The real dependencies: account.json in the data folder, the user's secret store, the system
// clock and poll().
AuthDeps user_auth_deps();

// A listening TCP socket on 127.0.0.1; closed when destroyed, so replacing it stops its port.
class LoopbackListener {
 public:
  LoopbackListener(int socket, std::uint16_t port) : socket_(socket), port_(port) {}
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  int socket() const { return socket_; }
  std::uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

// The loopback half of a sign-in in progress: the listener that the next await_code takes, and
// the await_code that is running (its listening socket, and whether a later open_callback ended
// it). A running wait stays registered until just before its socket is closed.
struct RunningWait {
  int socket = -1;
  bool replaced = false;
};
struct SignInLoopback {
  std::optional<LoopbackListener> listener;
  std::shared_ptr<RunningWait> running;
};

struct AccessToken {
  std::string token;
  SteadyTime expires_at;
};

// The managed state `Auth`: registered once at start-up. No operation holds two of its locks at
// once, and none holds one while account.json is read or written.
class Auth {
 public:
  explicit Auth(AuthDeps deps);

  Guarded<std::optional<AccessToken>> access;
  Guarded<SignInLoopback> loopback;
  Guarded<std::optional<SteadyTime>> last_handout;
  // token_state calls in a row refused while a locked keyring kept the token's key.
  Guarded<int> locked_refusals;

  const AuthDeps& deps() const { return deps_; }
  Clock& clock() const { return *deps_.clock; }

 private:
  const AuthDeps deps_;
};

}  // namespace velq::auth
