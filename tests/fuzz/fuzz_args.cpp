// A page's call: its envelope, then its body through the argument readers (every reader, a few
// keys, both body kinds).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "framework/args.h"
#include "framework/call.h"

using velq::framework::Args;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)velq::framework::parse_channel_id(text);
  if (auto envelope = velq::framework::read_envelope(text); envelope && envelope->json) {
    const Args args(envelope->cmd, &envelope->json->value, envelope->json->duplicates.get(), false);
    (void)args.value("args");
    (void)args.four_numbers("rect");
  }
  auto doc = velq::parse_json(text);
  if (!doc) return 0;
  for (bool bytes_body : {false, true}) {
    const Args args("pc_call", &doc->value, doc->duplicates.get(), bytes_body);
    for (std::string_view key : {"command", "args", "text", "rect", "id", "channel", ""}) {
      (void)args.value(key);
      (void)args.string(key);
      (void)args.boolean(key);
      (void)args.optional_string(key);
      (void)args.four_numbers(key);
      (void)args.channel(key);
      (void)args.record<std::string>(
          key, [](const velq::Json& value, const velq::DuplicateKeys*) {
            return velq::read_string(value);
          });
    }
  }
  return 0;
}
