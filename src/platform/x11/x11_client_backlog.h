// How far a local X client is behind with the events the server has sent it, read from the
// process table and the kernel's socket table (Linux): whether it is stopped or waiting for
// input, and how many bytes it has not yet read from its connections to an X server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velq::platform {

struct ClientBacklog {
  bool stopped = false;  // stopped by a signal or a tracer: it takes nothing in
  // Its main thread waits in poll or select, as an event loop does once it has handled all it
  // has read (when the kernel hides where it waits: it sleeps).
  bool waiting_for_input = false;
  std::size_t unread = 0;  // bytes queued on its X connections; 0 when none is seen
  // Its main thread's time on a processor so far, in ns (0 when the kernel does not say): a
  // thread that waits for a reply looks as if it waited for input, but it runs again soon.
  std::uint64_t ran_ns = 0;
};

// Any thread. None when the process cannot be seen (gone, or another user's) or holds no
// connection to an X server over a local socket.
std::optional<ClientBacklog> x11_client_backlog(std::uint32_t pid);

}  // namespace velq::platform
