// KWin over the session bus: method calls, and scripts that KWin runs and whose answer comes
// back to this process alone. Shared by the KDE back ends. No GLib headers here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

struct _GDBusConnection;
struct _GMainContext;

namespace velq::platform {

// Thread: any; scripts run one at a time.
class KwinBus {
 public:
  // A connection of its own to the session bus; the bus's error text when there is none.
  static Result<std::shared_ptr<KwinBus>> connect();
  ~KwinBus();
  KwinBus(const KwinBus&) = delete;
  KwinBus& operator=(const KwinBus&) = delete;

  // Runs `body` as a KWin script: `reply(value)` in it sends the value back (as JSON), once. A
  // script error, no reply within `limit`, or a reply from anyone but KWin is an error.
  Result<Json> run_script(std::string_view body,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  _GDBusConnection* connection() const { return connection_; }

 private:
  KwinBus() = default;
  struct Pending;

  _GMainContext* context_ = nullptr;
  _GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  std::string folder_;  // private (0700) folder of the script files
  std::mutex mutex_;
  Pending* pending_ = nullptr;
  unsigned long runs_ = 0;
};

// Runs one iteration of `context`, waiting for an event at most until `deadline` (of
// g_get_monotonic_time, microseconds).
void iterate_until(_GMainContext* context, std::int64_t deadline);

// The script text that run_script hands KWin: `body` inside a function whose reply(value) calls
// `method` of `path` on bus name `destination` with `token` and the value as JSON, and whose
// exceptions come back as {"velq_error": text}.
std::string kwin_script_text(std::string_view body, std::string_view destination,
                             std::string_view path, std::string_view token);

// The answer a script sent: the parsed value, or the error it names.
Result<Json> kwin_script_answer(std::string_view text);

}  // namespace velq::platform
