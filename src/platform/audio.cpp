#include "platform/audio.h"

namespace velq::platform {

std::string_view sample_format_name(SampleFormat format) {
  static constexpr std::string_view kNames[] = {"i8",  "i16", "i24", "i32", "i64", "u8",
                                                "u16", "u32", "u64", "f32", "f64"};
  return kNames[static_cast<int>(format)];
}

std::string backend_error(std::string_view description) {
  return "A backend-specific error has occurred: " + std::string(description);
}

}  // namespace velq::platform
