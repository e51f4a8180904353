// The shell's ports to the sign-in back end, the tool runner and the program that opens
// addresses in the user's browser. Each has the real implementation of its subsystem and a fake
// in the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace velq::shell {

// The sign-in commands' bodies. Thread: the calling command's (main thread), or the task of
// open_callback and await_code.
class AuthPort {
 public:
  virtual ~AuthPort() = default;
  virtual Json account() = 0;  // {"clientId": text, "signedIn": boolean}
  virtual Result<void> remember_client(const std::string& client_id) = 0;
  // The `Tokens` reader's error for `value`, or none when it reads.
  virtual std::optional<std::string> tokens_error(const Json& value,
                                                  const DuplicateKeys* duplicates) = 0;
  virtual Result<void> keep_tokens(const std::string& client_id, const Json& tokens) = 0;
  virtual Result<Json> token_state() = 0;  // the error is a passing state
  // `refused`: an access token the cloud turned down, forgotten when it is still the cached one.
  virtual void token_failed(const std::optional<std::string>& refused) = 0;
  virtual Result<void> sign_out() = 0;
  virtual bool signed_in() = 0;
  virtual std::string origin() = 0;
  virtual Result<std::uint16_t> open_callback() = 0;  // blocking task
  virtual Result<std::string> await_code() = 0;       // blocking task
  // Whether a signed-in account is stored for the current cloud origin.
  virtual bool has_refresh_token() = 0;
};

// The tool runner. Thread: any; pc_dispatch blocks for as long as the tool runs.
class ToolsPort {
 public:
  virtual ~ToolsPort() = default;
  virtual Json pc_dispatch(const std::string& command, const Json& args) = 0;
  // The same answer as its JSON text.
  virtual std::string pc_dispatch_text(const std::string& command, const Json& args) {
    return to_json_text(pc_dispatch(command, args));
  }
  // ZiduvizStatus for the current settings.
  virtual Json ziduviz_status() = 0;
  // The instruction files present in `folder`, in their fixed order.
  virtual std::vector<std::string> instruction_files(const std::filesystem::path& folder) = 0;
};

// Starts the user's default handler for an address, without a shell, and reaps it.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // The system's description of the failure when the program cannot be started.
  virtual Result<void> open(const std::string& url) = 0;
};

}  // namespace velq::shell
