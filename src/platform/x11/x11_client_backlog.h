// How far a local X client is behind with the events the server has sent it, read from the
// process table and the kernel's socket table (Linux): whether it is stopped or waiting for
// input, and how many bytes it has not yet read from its connections to an X server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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

// How busy a local process is, every thread and unix socket of it counted: for a process a key
// passes through on its way to the target (an input-method server, the daemon it asks).
struct ProcessActivity {
  bool stopped = false;
  bool asleep = false;      // every thread sleeps
  std::size_t unread = 0;   // bytes queued to it on its unix sockets, or from it to an X server
  std::uint64_t ran_ns = 0;  // all its threads' time on a processor so far
};

// Any thread. None when the process cannot be seen (gone, or another user's).
std::optional<ProcessActivity> process_activity(std::uint32_t pid);

// Any thread. The local processes at the other ends of `pid`'s unix sockets, X servers left
// out; empty when there are none or it cannot be seen.
std::vector<std::uint32_t> unix_socket_peers(std::uint32_t pid);

}  // namespace velq::platform
