// Stored and sent records: the JSON reader with its writers, settings.json and account.json. What
// a reader accepts, its writer writes back as text the reader reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/account.h"
#include "base/json.h"
#include "shell/settings.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = velq::parse_json(text)) {
    const std::string compact = velq::to_json_text(doc->value);
    auto reread = velq::parse_json(compact);
    check(reread.has_value());
    (void)velq::describe_json(doc->value);
    (void)velq::read_string(doc->value);
    (void)velq::read_i64(doc->value);
    (void)velq::read_u64(doc->value);
    (void)velq::read_f64(doc->value);
    (void)velq::read_string_list(doc->value);
    (void)velq::read_optional_string(&doc->value);
    if (auto settings = velq::shell::read_settings(doc->value, doc->duplicates.get())) {
      auto written = velq::parse_json(velq::shell::settings_file_text(*settings));
      check(written.has_value());
      auto back = velq::shell::read_settings(written->value, written->duplicates.get());
      check(back.has_value() && *back == *settings);
    }
  }
  if (auto account = velq::auth::parse_account_file(text)) {
    auto back = velq::auth::parse_account_file(velq::auth::account_file_text(*account));
    check(back.has_value() && *back == *account);
  }
  return 0;
}
