// One request to a local server over a fresh TCP connection to 127.0.0.1, read until the server
// closes the connection. No OS headers here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velq::platform {

struct ExchangeFailure {
  bool connecting = false;  // nothing accepted the connection: no exchange took place
  std::string text;         // the system's error text, or "connection timed out",
                            // "failed to write whole buffer", "answer too large",
                            // "the listener belongs to another user"
};

struct ExchangeLimits {
  std::chrono::milliseconds connect{400};
  std::chrono::seconds receive{0};  // bounds each wait for data; 0 sets no limit
  // Bounds sending and receiving together, however the server paces its bytes; 0 sets none.
  std::chrono::milliseconds total{0};
  std::size_t max_answer = 64u << 20;  // a server that sends more ends the exchange
  // Send nothing unless the socket that took the connection belongs to the current user (its
  // owner in the kernel's TCP tables); for requests that carry a secret.
  bool same_user_only = false;
};

// Thread: any; every call has its own connection. Sends all of `request` and answers every byte
// received until the end of the stream. A wait for data past `receive` fails with the system's
// text for EAGAIN, an exchange past `total` with its text for ETIMEDOUT.
Result<std::string, ExchangeFailure> loopback_exchange(std::uint16_t port, std::string_view request,
                                                       ExchangeLimits limits);

}  // namespace velq::platform
