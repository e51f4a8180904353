// A private HOME for tests of the coding-agent tools: its .bash_profile puts the stand-in
// `claude` on the PATH of `bash -lc` (Debian's /etc/profile resets PATH), and the work folder,
// profile folder and run folder all lie inside it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tool_test_support.h"
#include "tools/tool_context.h"

namespace velq::tools::testing {

class AgentHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(work_);
    put_standin_on_path(true);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("CLAUDE_CODE_GIT_BASH_PATH");
    point_at(ctx_, work_, home_);
  }

  void put_standin_on_path(bool on) {
    std::ofstream profile(home_ / ".bash_profile");
    if (on) profile << "export PATH=\"" << VELQ_CLAUDE_STANDIN_DIR << ":$PATH\"\n";
  }
  void write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  std::string read(const std::filesystem::path& file) { return read_all(file); }
  // The run folder that claude_data_dir() gives under this HOME.
  std::filesystem::path run_folder() const {
    return home_ / ".config" / "com.velquor.dictation" / "claude";
  }

  TempDir temp_;
  const std::filesystem::path& home_ = temp_.path();
  const std::filesystem::path work_ = home_ / "work";
  ToolContext ctx_;
};

}  // namespace velq::tools::testing
