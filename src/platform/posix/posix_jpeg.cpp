// JPEG encoding through libturbojpeg: its tjCompress2 sets the quality with the IJG rule
// (5000 / q below 50, 200 - 2q from 50, entries rounded and held to 1..255) and writes baseline
// JFIF with the standard Huffman tables.
#include <turbojpeg.h>

#include <climits>
#include <memory>

#include "platform/jpeg.h"

namespace velq::platform {
namespace {

Result<std::string> encode(const std::uint8_t* pixels, int width, int height, std::size_t stride,
                           int format, int quality) {
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) return unexpected(tjGetErrorStr2(nullptr));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(handle.get(), pixels, width, static_cast<int>(stride), height, format,
                       &out, &size, quality < 90 ? TJSAMP_420 : TJSAMP_444, quality, 0);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, tjFree);
  if (rc != 0) return unexpected(tjGetErrorStr2(handle.get()));
  return std::string(reinterpret_cast<const char*>(out), size);
}

bool writable_size(int width, int height) {
  return width >= 1 && height >= 1 && width <= 65535 && height <= 65535;
}

}  // namespace

Result<std::string> encode_jpeg(const std::vector<std::uint8_t>& rgb, int width, int height,
                                int quality) {
  if (!writable_size(width, height) ||
      rgb.size() < static_cast<std::size_t>(width) * height * 3) {
    return unexpected("The image size cannot be written as a JPEG.");
  }
  return encode(rgb.data(), width, height, static_cast<std::size_t>(width) * 3, TJPF_RGB,
                quality);
}

Result<std::string> encode_jpeg_bgrx(const std::uint8_t* bgrx, int width, int height,
                                     std::size_t stride, int quality) {
  if (!writable_size(width, height) || !bgrx || stride < static_cast<std::size_t>(width) * 4 ||
      stride > static_cast<std::size_t>(INT_MAX)) {
    return unexpected("The image size cannot be written as a JPEG.");
  }
  return encode(bgrx, width, height, stride, TJPF_BGRX, quality);
}

}  // namespace velq::platform
