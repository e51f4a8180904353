#include "platform/x11/x11_client_backlog.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velq::platform {
namespace {

struct UnixSocket {
  std::uint32_t peer = 0;
  std::uint32_t unread = 0;
  bool x_server = false;  // bound to an X server's address
};

// The unix sockets of the system by inode, from one sock_diag dump; empty when it fails.
std::map<std::uint32_t, UnixSocket> unix_sockets() {
  std::map<std::uint32_t, UnixSocket> out;
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return out;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = ~0u;
  message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER | UDIAG_SHOW_RQLEN;
  if (send(fd, &message, sizeof(message), 0) != static_cast<ssize_t>(sizeof(message))) {
    close(fd);
    return out;
  }
  std::vector<char> buffer(32768);
  for (bool done = false; !done;) {
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    int left = static_cast<int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) continue;
      const auto* diag = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
      UnixSocket& socket = out[diag->udiag_ino];
      int attrs = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(*diag)));
      for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(diag) + 1);
           RTA_OK(a, attrs); a = RTA_NEXT(a, attrs)) {
        const auto* data = static_cast<const char*>(RTA_DATA(a));
        const std::size_t size = RTA_PAYLOAD(a);
        if (a->rta_type == UNIX_DIAG_NAME) {
          socket.x_server =
              std::string_view(data, size).find("/.X11-unix/X") != std::string_view::npos;
        } else if (a->rta_type == UNIX_DIAG_PEER && size >= sizeof(std::uint32_t)) {
          std::memcpy(&socket.peer, data, sizeof(std::uint32_t));
        } else if (a->rta_type == UNIX_DIAG_RQLEN && size >= sizeof(unix_diag_rqlen)) {
          unix_diag_rqlen queue{};
          std::memcpy(&queue, data, sizeof(queue));
          socket.unread = queue.udiag_rqueue;
        }
      }
    }
  }
  close(fd);
  return out;
}

// The inodes of the sockets the process has open.
std::set<std::uint32_t> socket_inodes(const std::string& proc) {
  std::set<std::uint32_t> out;
  DIR* dir = opendir((proc + "/fd").c_str());
  if (!dir) return out;
  while (const dirent* entry = readdir(dir)) {
    char target[64] = {};
    const std::string link = proc + "/fd/" + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    const std::string_view text(target, static_cast<std::size_t>(n));
    constexpr std::string_view kPrefix = "socket:[";
    if (text.substr(0, kPrefix.size()) != kPrefix) continue;
    try {
      out.insert(static_cast<std::uint32_t>(std::stoul(std::string(text.substr(kPrefix.size())))));
    } catch (const std::exception&) {
    }
  }
  closedir(dir);
  return out;
}

// A task's state letter and its time on a processor, from its stat and schedstat files.
bool read_task(const std::string& dir, char* state, std::uint64_t* ran_ns) {
  std::ifstream stat(dir + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the command's closing parenthesis (the command may hold one itself).
  const auto close_paren = line.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= line.size()) return false;
  *state = line[close_paren + 2];
  *ran_ns = 0;
  std::ifstream(dir + "/schedstat") >> *ran_ns;
  return true;
}

}  // namespace

std::optional<ProcessActivity> process_activity(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const std::string proc = "/proc/" + std::to_string(pid);
  ProcessActivity out;
  char state = 0;
  std::uint64_t ran = 0;
  if (!read_task(proc, &state, &ran)) return std::nullopt;
  out.stopped = state == 'T' || state == 't';
  out.asleep = true;
  DIR* tasks = opendir((proc + "/task").c_str());
  if (!tasks) return std::nullopt;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    if (!read_task(proc + "/task/" + entry->d_name, &state, &ran)) continue;
    out.asleep = out.asleep && (state == 'S' || state == 'I');
    out.ran_ns += ran;
  }
  closedir(tasks);
  const std::set<std::uint32_t> own = socket_inodes(proc);
  if (own.empty()) return std::nullopt;  // another user's descriptors are closed to us
  const auto sockets = unix_sockets();
  for (std::uint32_t inode : own) {
    const auto mine = sockets.find(inode);
    if (mine == sockets.end()) continue;
    out.unread += mine->second.unread;
    // What it sent an X server that the server has not read yet.
    const auto peer = sockets.find(mine->second.peer);
    if (peer != sockets.end() && peer->second.x_server) out.unread += peer->second.unread;
  }
  return out;
}

std::vector<std::uint32_t> unix_socket_peers(std::uint32_t pid) {
  std::vector<std::uint32_t> out;
  const std::set<std::uint32_t> own = socket_inodes("/proc/" + std::to_string(pid));
  if (own.empty()) return out;
  const auto sockets = unix_sockets();
  std::set<std::uint32_t> peers;
  for (std::uint32_t inode : own) {
    const auto mine = sockets.find(inode);
    if (mine == sockets.end() || mine->second.peer == 0) continue;
    const auto peer = sockets.find(mine->second.peer);
    if (peer != sockets.end() && peer->second.x_server) continue;
    peers.insert(mine->second.peer);
  }
  if (peers.empty()) return out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const auto other = static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10));
    if (other == pid) continue;
    for (std::uint32_t inode : socket_inodes(std::string("/proc/") + entry->d_name)) {
      if (peers.count(inode)) {
        out.push_back(other);
        break;
      }
    }
  }
  closedir(dir);
  return out;
}

std::optional<ClientBacklog> x11_client_backlog(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The state follows the command's closing parenthesis (the command may hold one itself).
  const auto close_paren = line.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= line.size()) return std::nullopt;
  const char state = line[close_paren + 2];
  ClientBacklog out;
  out.stopped = state == 'T' || state == 't';
  std::string wchan;
  std::getline(std::ifstream(proc + "/wchan"), wchan);
  if (wchan.empty() || wchan == "0") {
    out.waiting_for_input = state == 'S';
  } else {
    out.waiting_for_input = state == 'S' && (wchan.find("poll") != std::string::npos ||
                                             wchan.find("select") != std::string::npos);
  }
  std::ifstream(proc + "/schedstat") >> out.ran_ns;
  // A process with no connection to an X server in sight (another user's, whose descriptors
  // are closed to us, a zombie, or not the window's owner at all) says nothing about the window.
  const std::set<std::uint32_t> own = socket_inodes(proc);
  if (own.empty()) return std::nullopt;
  const auto sockets = unix_sockets();
  bool x_client = false;
  for (const auto& [inode, socket] : sockets) {
    if (!socket.x_server || !own.count(socket.peer)) continue;
    x_client = true;
    const auto client = sockets.find(socket.peer);
    if (client != sockets.end()) out.unread += client->second.unread;
  }
  if (!x_client) return std::nullopt;
  return out;
}

}  // namespace velq::platform
