#include "platform/virtual_desktops.h"

namespace velq::platform {

std::string desktop_id_text(const DesktopId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : id.bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace velq::platform
