// A TCP listener on 127.0.0.1 and the connections it accepts, for a local server that answers
// one request at a time. Sockets are named by the system's descriptor numbers. No OS headers here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velq::platform {

struct ListeningSocket {
  int socket = -1;
  std::uint16_t port = 0;
};

// Thread: any, for every function here. A non-blocking listener on 127.0.0.1 at a port the
// system chooses; the OS error text on failure.
Result<ListeningSocket> listen_on_loopback();

// One non-blocking connection of the listener; none when the failure is a transient one (try
// again), else the OS error text.
Result<std::optional<int>> accept_connection(int listener);

// What one read of a connection gave.
struct Received {
  std::string bytes;   // empty unless data came
  bool again = false;  // interrupted or nothing there yet: read again
  bool ended = false;  // the peer ended or reset the connection
};
// Reads at most `most` bytes; the OS error text when the read failed otherwise.
Result<Received> receive_some(int socket, std::size_t most);

// Writes all of `bytes`, ignoring failure (the peer may be gone); never raises SIGPIPE.
void send_all(int socket, std::string_view bytes);

// Waits at most `most` for the socket to be readable; true when it is, or in error (which the
// next call then reports); false when the time passed or a signal interrupted the wait.
bool wait_readable(int socket, std::chrono::milliseconds most);

// Closes an accepted connection after discarding what has arrived and was not read, so the close
// does not reset the connection under an answer the peer has not shown yet.
void close_connection(int socket);
// Closes a socket (a listener).
void close_socket(int socket);
// Shuts both directions down: a wait on the socket wakes and its next accept fails; the
// descriptor stays open until closed.
void shut_down(int socket);

}  // namespace velq::platform
