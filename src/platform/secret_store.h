// Protection of small secrets at rest for the current user: a value protected here opens only
// with this user's key on this machine.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velq::platform {

// What unprotect found in a stored value.
struct Unprotected {
  enum class State {
    kOpened,        // `plain` is the value's text
    kNotProtected,  // not in the protected form at all (an older file's plain value)
    kUnavailable,   // in the protected form, but a key that may open it cannot be reached yet
    kLocked,        // like kUnavailable, while the keyring that may hold its key answers locked
    kForeign,       // in the protected form, and no key of this user opens it
  };
  State state = State::kNotProtected;
  std::string plain;  // only with kOpened

  bool operator==(const Unprotected&) const = default;
};

// Thread: any; implementations serialise their own work.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The protected form of `plain` as standard base64 text. The error is the text of what kept
  // the key from being found or made (an OS error text for the key file).
  virtual Result<std::string> protect(std::string_view plain) = 0;

  // What `text` holds: the plain text of a value that protect made, or why there is none.
  // Never makes a key.
  virtual Unprotected unprotect(std::string_view text) = 0;
};

}  // namespace velq::platform
