// JPEG encoding through libturbojpeg: its tjCompress2 sets the quality with the IJG rule
// (5000 / q below 50, 200 - 2q from 50, entries rounded and held to 1..255) and writes baseline
// JFIF with the standard Huffman tables.
#include <turbojpeg.h>

#include <memory>

#include "tools/screenshot.h"

namespace velq::tools {

Result<std::string> encode_jpeg(const std::vector<std::uint8_t>& rgb, int width, int height,
                                int quality) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535 ||
      rgb.size() < static_cast<std::size_t>(width) * height * 3) {
    return unexpected("The image size cannot be written as a JPEG.");
  }
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) return unexpected(tjGetErrorStr2(nullptr));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(handle.get(), rgb.data(), width, 0, height, TJPF_RGB, &out, &size,
                       quality < 90 ? TJSAMP_420 : TJSAMP_444, quality, 0);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, tjFree);
  if (rc != 0) return unexpected(tjGetErrorStr2(handle.get()));
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace velq::tools
