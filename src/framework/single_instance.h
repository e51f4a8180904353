// Single instance: an abstract Unix socket named after the identifier, the user and the display.
// The first process binds it and listens; a further launch connects, hands over its arguments and
// working folder, and ends. Only peers of the same user are heard. Internal.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velq::framework {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  // "<identifier>.<uid>.<display>"; the display keeps test desktops apart.
  static std::string socket_name(const std::string& identifier);

  // Binds the name. True: this process is the first (it now owns the name). False: another
  // instance runs; `launch` was handed to it (or could not be, which ends this launch as well).
  bool acquire(const std::string& name, const SecondLaunch& launch);
  // Main thread, after acquire answered true: hears further launches on the GLib main loop.
  void listen(std::function<void(SecondLaunch)> on_launch);
  ~SingleInstance();

 private:
  int fd_ = -1;
  unsigned watch_ = 0;
  std::function<void(SecondLaunch)> on_launch_;
};

// The message a further launch sends, and its reading (none for a malformed one).
std::string encode_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_launch(const std::string& line);

}  // namespace velq::framework
