// Protection of small secrets at rest for the current user: a value protected here opens only
// with this user's key on this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velq::platform {

// Thread: any; implementations serialise their own work.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The protected form of `plain` as standard base64 text. The error is the text of what kept
  // the key from being found or made (an OS error text for the key file).
  virtual Result<std::string> protect(std::string_view plain) = 0;

  // The plain text of a value that protect made; none when `text` does not decode or open.
  // Never makes a key.
  virtual std::optional<std::string> unprotect(std::string_view text) = 0;
};

}  // namespace velq::platform
