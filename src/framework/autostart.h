// Start at login: an XDG autostart entry $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace velq::framework {

// Thread: any; one entry file, written whole.
class Autostart {
 public:
  // `folder` is the autostart folder, `program` the executable to start, `name` the entry's name.
  Autostart(std::filesystem::path folder, std::string identifier, std::filesystem::path program,
            std::string name);
  // The user's autostart folder ($XDG_CONFIG_HOME, else $HOME/.config, + "/autostart").
  static std::filesystem::path default_folder();

  Result<void> enable() const;      // writes the entry (replacing an older one)
  Result<void> disable() const;     // removes it; no entry is not an error
  Result<bool> is_enabled() const;  // an entry exists and is not Hidden=true
  // An enabled entry whose Exec names another program (an earlier build folder, an older
  // install) is written again for this one; a missing or turned-off entry, or one that already
  // starts this program, stays as it is. True when it was rewritten. An entry that is not a
  // regular file (a FIFO, a device) is an error, read without waiting.
  Result<bool> follow_program() const;
  std::filesystem::path entry_path() const;
  // The entry's text.
  std::string entry_text() const;

 private:
  std::filesystem::path folder_;
  std::string identifier_;
  std::filesystem::path program_;
  std::string name_;
};

// The program path quoted for a desktop entry's Exec key.
std::string quote_exec_argument(std::string_view argument);

}  // namespace velq::framework
