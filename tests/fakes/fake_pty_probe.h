// Pseudo-terminal masters by pid, as set by the test; a pid not set cannot be read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/pty_probe.h"

namespace velq::fakes {

class FakePtyProbe final : public platform::PtyProbe {
 public:
  std::map<std::uint32_t, bool> masters;  // pid -> holds one

  std::optional<bool> holds_pty_master(std::uint32_t pid) override {
    auto it = masters.find(pid);
    if (it == masters.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace velq::fakes
