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

#include "tools/tool_context.h"

namespace velq::tools::testing {

class AgentHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velq-agent-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    work_ = home_ / "work";
    std::filesystem::create_directories(work_);
    put_standin_on_path(true);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("CLAUDE_CODE_GIT_BASH_PATH");
    std::filesystem::path work = work_, home = home_;
    ctx_.settings = [work] {
      shell::Settings s;
      s.folder = work.string();
      return s;
    };
    ctx_.profile_folder = [home]() -> std::optional<std::filesystem::path> { return home; };
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  void put_standin_on_path(bool on) {
    std::ofstream profile(home_ / ".bash_profile");
    if (on) profile << "export PATH=\"" << VELQ_CLAUDE_STANDIN_DIR << ":$PATH\"\n";
  }
  void write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The run folder that claude_data_dir() gives under this HOME.
  std::filesystem::path run_folder() const {
    return home_ / ".config" / "com.velquor.dictation" / "claude";
  }

  std::filesystem::path home_, work_;
  ToolContext ctx_;
};

}  // namespace velq::tools::testing
