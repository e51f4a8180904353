#include "platform/wayland/wlroots/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace velq::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeader = sizeof kMagic + 8;
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;
constexpr milliseconds kReplyLimit{2000};

std::string string_of(const Json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t int_of(const Json& node, const char* key, std::int64_t fallback = 0) {
  auto it = node.find(key);
  return it != node.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

bool bool_of(const Json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

Rect rect_of(const Json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return {};
  auto clamp = [&](const char* k) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(int_of(*it, k), INT32_MIN, INT32_MAX));
  };
  return {clamp("x"), clamp("y"), clamp("width"), clamp("height")};
}

const Json* array_of(const Json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_array() ? &*it : nullptr;
}

// Where the walk stands: the output and workspace above the node.
struct Place {
  Rect output;
  Rect work;
  std::string workspace;
  bool visible = false;
  bool scratchpad = false;
};

// The node's children (tiled and floating), the most recently focused first.
std::vector<const Json*> children_by_focus(const Json& node) {
  std::vector<const Json*> out;
  for (const char* key : {"floating_nodes", "nodes"}) {
    if (const Json* list = array_of(node, key)) {
      for (const Json& child : *list) {
        if (child.is_object()) out.push_back(&child);
      }
    }
  }
  std::map<std::int64_t, std::size_t> rank;
  if (const Json* focus = array_of(node, "focus")) {
    for (const Json& id : *focus) {
      if (id.is_number_integer()) rank.emplace(id.get<std::int64_t>(), rank.size());
    }
  }
  std::stable_sort(out.begin(), out.end(), [&](const Json* a, const Json* b) {
    auto ra = rank.find(int_of(*a, "id", -1));
    auto rb = rank.find(int_of(*b, "id", -1));
    return (ra == rank.end() ? SIZE_MAX : ra->second) < (rb == rank.end() ? SIZE_MAX : rb->second);
  });
  return out;
}

void walk(const Json& node, Place place, int depth, std::vector<SwayWindow>& out) {
  if (depth > 64) return;
  const std::string type = string_of(node, "type");
  if (type == "output") {
    place.output = rect_of(node, "rect");
    place.scratchpad = string_of(node, "name") == "__i3";
    place.workspace.clear();
    place.visible = false;
    // Which workspace the output shows.
    place.work = {};
    const std::string current = string_of(node, "current_workspace");
    for (const Json* child : children_by_focus(node)) {
      Place inner = place;
      if (string_of(*child, "type") == "workspace") {
        inner.workspace = string_of(*child, "name");
        inner.visible = !place.scratchpad && inner.workspace == current;
        inner.work = rect_of(*child, "rect");
        inner.scratchpad = place.scratchpad || inner.workspace == "__i3_scratch";
      }
      walk(*child, inner, depth + 1, out);
    }
    return;
  }
  const bool window = (type == "con" || type == "floating_con") &&
                      (node.contains("app_id") || node.contains("window")) &&
                      int_of(node, "pid") > 0;
  if (window) {
    SwayWindow w;
    w.con_id = int_of(node, "id");
    const std::int64_t x11 = int_of(node, "window");
    w.x11_window = x11 > 0 ? static_cast<std::uint64_t>(x11) : 0;
    w.title = string_of(node, "name");
    w.app_id = string_of(node, "app_id");
    if (auto props = node.find("window_properties"); props != node.end() && props->is_object()) {
      w.x11_instance = string_of(*props, "instance");
      w.x11_class = string_of(*props, "class");
      w.x11_role = string_of(*props, "window_role");
    }
    w.pid =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(int_of(node, "pid"), 0, UINT32_MAX));
    const Rect rect = rect_of(node, "rect");
    const Rect deco = rect_of(node, "deco_rect");
    const Rect inner = rect_of(node, "window_rect");
    w.frame = {rect.x, rect.y - deco.height, rect.width, rect.height + deco.height};
    w.client = {rect.x + inner.x, rect.y + inner.y, inner.width, inner.height};
    w.output = place.output;
    w.work = place.work;
    w.workspace = place.workspace;
    w.focused = bool_of(node, "focused");
    w.full_screen = int_of(node, "fullscreen_mode") != 0;
    w.floating = type == "floating_con";
    w.scratchpad = place.scratchpad;
    w.visible = place.visible;
    w.decorated = string_of(node, "border") == "normal";
    if (const Json* marks = array_of(node, "marks")) {
      for (const Json& mark : *marks) {
        if (mark.is_string()) w.marks.push_back(mark.get<std::string>());
      }
    }
    out.push_back(std::move(w));
  }
  for (const Json* child : children_by_focus(node)) walk(*child, place, depth + 1, out);
}

}  // namespace

SwayIpc::SwayIpc(std::string socket_path) : path_(std::move(socket_path)) {
  if (path_.empty()) {
    if (const char* env = std::getenv("SWAYSOCK")) path_ = env;
  }
}

SwayIpc::~SwayIpc() { drop(); }

void SwayIpc::drop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  in_.clear();
}

bool SwayIpc::connect() {
  if (fd_ >= 0) return true;
  sockaddr_un addr{};
  if (path_.empty() || path_.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.data(), path_.size());
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    drop();
    return false;
  }
  return true;
}

bool SwayIpc::send(std::uint32_t type, std::string_view payload) {
  std::string message(kMagic, sizeof kMagic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  message.append(payload);
  std::size_t sent = 0;
  while (sent < message.size()) {
    ssize_t n = ::send(fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<SwayReply> SwayIpc::next(milliseconds limit) {
  if (fd_ < 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (in_.size() >= kHeader) {
      if (std::memcmp(in_.data(), kMagic, sizeof kMagic) != 0) {
        drop();
        return std::nullopt;
      }
      std::uint32_t length = 0, type = 0;
      std::memcpy(&length, in_.data() + sizeof kMagic, 4);
      std::memcpy(&type, in_.data() + sizeof kMagic + 4, 4);
      if (length > kMessageLimit) {
        drop();
        return std::nullopt;
      }
      if (in_.size() >= kHeader + length) {
        std::string_view body(in_.data() + kHeader, length);
        auto doc = parse_json(body);
        SwayReply reply{type, doc ? std::move(doc->value) : Json()};
        in_.erase(0, kHeader + length);
        return reply;
      }
    }
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buffer[64 * 1024];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      drop();
      return std::nullopt;
    }
    in_.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<Json> SwayIpc::request(SwayMessage type, std::string_view payload) {
  // One retry on a fresh connection: sway may have restarted.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connect()) return unexpected(std::string("sway's IPC socket cannot be reached"));
    const auto wanted = static_cast<std::uint32_t>(type);
    if (!send(wanted, payload)) {
      drop();
      continue;
    }
    const auto deadline = Clock::now() + kReplyLimit;
    while (Clock::now() < deadline) {
      auto reply = next(std::chrono::ceil<milliseconds>(deadline - Clock::now()));
      if (!reply) break;
      if (reply->type == wanted) {
        if (reply->body.is_discarded() || reply->body.is_null()) {
          return unexpected(std::string("sway answered with something other than JSON"));
        }
        return std::move(reply->body);
      }
    }
    drop();
  }
  return unexpected(std::string("sway did not answer"));
}

Result<void> SwayIpc::command(std::string_view commands) {
  auto reply = request(SwayMessage::kCommand, commands);
  if (!reply) return unexpected(reply.error());
  if (auto error = sway_command_error(*reply)) return unexpected(*error);
  return {};
}

std::vector<SwayWindow> parse_sway_tree(const Json& tree) {
  std::vector<SwayWindow> out;
  if (tree.is_object()) walk(tree, {}, 0, out);
  return out;
}

std::optional<std::string> sway_command_error(const Json& reply) {
  if (!reply.is_array()) return std::string("sway gave no answer to the command");
  for (const Json& each : reply) {
    if (!each.is_object() || bool_of(each, "success")) continue;
    std::string error = string_of(each, "error");
    return error.empty() ? std::string("sway refused the command") : error;
  }
  return std::nullopt;
}

std::vector<SwayWorkspace> parse_sway_workspaces(const Json& reply) {
  std::vector<SwayWorkspace> out;
  if (!reply.is_array()) return out;
  for (const Json& each : reply) {
    if (!each.is_object() || !each.contains("name")) continue;
    out.push_back({string_of(each, "name"), int_of(each, "num", -1), bool_of(each, "focused"),
                   bool_of(each, "visible"), string_of(each, "output"), rect_of(each, "rect")});
  }
  return out;
}

std::optional<std::string> sway_quote(std::string_view value) {
  if (value.find_first_of(std::string_view("\"\n\r\0", 4)) != std::string_view::npos ||
      (!value.empty() && value.back() == '\\')) {
    return std::nullopt;
  }
  return "\"" + std::string(value) + "\"";
}

}  // namespace velq::platform
