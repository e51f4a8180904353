// sway's IPC: i3's protocol (a magic, the payload's length and type, JSON) over the socket that
// $SWAYSOCK names, and what the back ends read from its answers. No Wayland headers here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "base/json.h"
#include "base/result.h"

namespace velq::platform {

enum class SwayMessage : std::uint32_t {
  kCommand = 0,
  kWorkspaces = 1,
  kSubscribe = 2,
  kOutputs = 3,
  kTree = 4,
  kVersion = 7,
  kConfig = 9,
};

// Events carry this bit in their type; the binding event is kEventBit | 5.
inline constexpr std::uint32_t kSwayEventBit = 0x80000000u;
inline constexpr std::uint32_t kSwayWorkspaceEvent = kSwayEventBit | 0;
inline constexpr std::uint32_t kSwayBindingEvent = kSwayEventBit | 5;

struct SwayReply {
  std::uint32_t type = 0;
  Json body;
};

// One connection. Thread: one at a time (callers serialise).
class SwayIpc {
 public:
  // `socket_path` empty: $SWAYSOCK. Connects at the first request.
  explicit SwayIpc(std::string socket_path = {});
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // Sends one message and waits (up to 2 s) for its reply, skipping events; the error when the
  // socket fails or the reply is not JSON.
  Result<Json> request(SwayMessage type, std::string_view payload = {});
  // Runs sway commands; the error is the first refusal's own text.
  Result<void> command(std::string_view commands);
  // The next message (reply or event) within `limit`; none when nothing came.
  std::optional<SwayReply> next(std::chrono::milliseconds limit);
  // The socket, for a caller that polls it; -1 before the first request.
  int fd() const { return fd_; }
  bool connect();

 private:
  bool send(std::uint32_t type, std::string_view payload);
  void drop();

  std::string path_;
  int fd_ = -1;
  std::string in_;  // bytes read past the last whole message
};

// A window of sway's tree, as the window list tells it.
struct SwayWindow {
  std::int64_t con_id = 0;
  std::uint64_t x11_window = 0;  // 0 for a Wayland window
  std::string title;
  std::string app_id;                             // a Wayland window's
  std::string x11_instance, x11_class, x11_role;  // an XWayland window's
  std::uint32_t pid = 0;
  Rect frame;   // with the title bar and borders
  Rect client;  // the content
  Rect output;  // its output's rectangle
  Rect work;    // its workspace's (the output less bars)
  std::string workspace;
  bool focused = false;
  bool full_screen = false;
  bool floating = false;
  bool scratchpad = false;  // hidden away (sway's nearest to minimised)
  bool visible = false;     // on a workspace an output shows
  bool decorated = false;   // a title bar (border "normal")
  std::vector<std::string> marks;
  bool operator==(const SwayWindow&) const = default;
};

// The windows of a get_tree answer, the most recently focused first (floating before tiled
// within a workspace that was focused as recently). Nodes of the wrong shape are skipped.
std::vector<SwayWindow> parse_sway_tree(const Json& tree);

// The error of a run_command answer (an array of {success, error}); none when all succeeded.
std::optional<std::string> sway_command_error(const Json& reply);

// A workspace of a get_workspaces answer.
struct SwayWorkspace {
  std::string name;
  std::int64_t num = -1;
  bool focused = false;
  bool visible = false;
  std::string output;
  Rect rect;
  bool operator==(const SwayWorkspace&) const = default;
};
std::vector<SwayWorkspace> parse_sway_workspaces(const Json& reply);

// Quotes a value for a sway command (a workspace name, a path) so that it stays one argument:
// in double quotes. sway keeps a backslash as it is, so a value with a double quote, a line
// break or a NUL, or one that ends in a backslash, cannot be carried: none for those.
std::optional<std::string> sway_quote(std::string_view value);

}  // namespace velq::platform
