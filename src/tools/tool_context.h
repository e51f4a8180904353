// What the tools need from the rest of the application, gathered in one record that the shell
// builds once and hands to every pc_dispatch call.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/process.h"

namespace velq::tools {

class AgentTools;
class DesktopTools;
class FocusTool;

// The running processes of background coding-agent runs, by run name. Empty at start-up.
// Thread: any; every access holds `mutex`.
struct Runs {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<platform::ChildProcess>> running;
};

// What the tools read of the application's settings.
struct ToolSettings {
  std::string device;                // the device id
  std::string folder;                // the picked work folder, empty for none
  std::vector<std::string> folders;  // folders picked before, newest first
};

// Built once by the shell (fill in `settings` and the tool interfaces it has), then shared by
// every call; each call reads the settings afresh. Thread: any; the callbacks must be safe to
// call from several worker threads at once.
struct ToolContext {
  // Fills every member with its default: empty settings, the real computer name, $HOME, Git Bash
  // candidates {"/bin/bash"} and the neighbour tools that answer "not yet" sentences.
  ToolContext();
  ToolContext(const ToolContext&) = delete;
  ToolContext& operator=(const ToolContext&) = delete;

  // The current settings (the shell: from SettingsStore::get).
  std::function<ToolSettings()> settings;
  // The computer's name for ZiduvizStatus (default: computer_name()).
  std::function<std::string()> computer_name;
  // The user's profile folder, the work folder when no picked folder exists (default: home_dir).
  std::function<std::optional<std::filesystem::path>()> profile_folder;
  // Where Git Bash is looked for, in order, when CLAUDE_CODE_GIT_BASH_PATH names nothing.
  std::vector<std::filesystem::path> bash_candidates;

  Runs runs;

  std::shared_ptr<AgentTools> agent;      // screenshot, powershell, claude*
  std::shared_ptr<DesktopTools> desktop;  // act, windows, browsers, browse, pointer, outline, desktops
  std::shared_ptr<FocusTool> focus;       // focus
};

}  // namespace velq::tools
