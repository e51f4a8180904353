// The base of the test page channels: JSON records go out as their compact text, the channel
// stays open and its id is 0 unless a subclass says otherwise.
#pragma once

#include <cstdint>

#include "base/json.h"
#include "framework/call.h"

namespace velq::fakes {

class FakePageChannel : public framework::PageChannel {
 public:
  void send_json(const Json& record) override { send_text(to_json_text(record)); }
  bool closed() const override { return false; }
  std::uint64_t id() const override { return 0; }
};

}  // namespace velq::fakes
