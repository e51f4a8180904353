// Single instance: a Unix socket named after the identifier and the display, in a folder only
// this user can enter. The first process binds it and listens; a further launch connects, hands
// over its arguments and working folder, and ends. Only peers of the same user are heard or
// answered. Internal.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velq::framework {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  // "<folder>/<identifier>.<display>"; the display ("host:number", its screen dropped, so that
  // ":0" and ":0.0" are one) keeps test desktops apart. The folder is
  // $XDG_RUNTIME_DIR when it is a folder of this user that no one else may enter, else
  // "<$TMPDIR or /tmp>/<identifier>-<uid>", made with mode 0700 and checked the same way (also
  // when the runtime folder's path is too long for a socket). Fails when no folder is safe or
  // the path is too long for a socket.
  static Result<std::filesystem::path> socket_path(const std::string& identifier);

  // Binds the socket. True: this process is the first (it now owns the socket), or the socket
  // cannot guard this launch (a socket left by an ended instance is replaced; one held by
  // another user is left alone). False: an instance of this user runs; `launch` was handed to it
  // (or could not be, which ends this launch as well).
  bool acquire(const std::filesystem::path& path, const SecondLaunch& launch);
  // Main thread, after acquire answered true: hears further launches on the GLib main loop.
  void listen(std::function<void(SecondLaunch)> on_launch);
  ~SingleInstance();

 private:
  void watch();
  // Main loop: takes one waiting launch; answers whether the watch goes on.
  int accept_one(int listen_fd);

  int fd_ = -1;
  unsigned watch_ = 0;
  unsigned retry_ = 0;  // a paused watch's restart
  std::filesystem::path bound_;  // removed when this instance ends
  unsigned long bound_inode_ = 0;
  std::function<void(SecondLaunch)> on_launch_;
};

// The message a further launch sends, and its reading (none for a malformed one).
std::string encode_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_launch(const std::string& line);

}  // namespace velq::framework
