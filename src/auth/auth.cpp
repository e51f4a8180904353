#include "auth/auth.h"

#include <utility>

#include "auth/account.h"
#include "auth/loopback.h"
#include "platform/loopback_listener.h"
#include "platform/posix/posix_secret_store.h"

namespace velq::auth {

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    if (socket_ >= 0) platform::close_socket(socket_);
    socket_ = std::exchange(other.socket_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  if (socket_ >= 0) platform::close_socket(socket_);
}

Auth::Auth(AuthDeps deps) : deps_(std::move(deps)) {}

AuthDeps user_auth_deps() {
  AuthDeps deps;
  deps.account_file = account_path();
  deps.secrets = platform::make_user_secret_store();
  deps.clock = &system_clock();
  return deps;
}

}  // namespace velq::auth
