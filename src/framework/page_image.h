// Image resources of pages (internal): 8-bit RGBA pixels in a GdkPixbuf. Main thread.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "base/result.h"
#include "framework/resources.h"

namespace velq::framework {

inline constexpr std::string_view kImageKind = "an image";
// The widest and highest image a page may make or read.
inline constexpr int kMaxImageSide = 16384;

class PageImage final : public Resource {
 public:
  // Takes the reference; the pixbuf must hold RGBA with 8 bits a channel.
  explicit PageImage(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
  ~PageImage() override { g_object_unref(pixbuf_); }
  PageImage(const PageImage&) = delete;
  PageImage& operator=(const PageImage&) = delete;
  std::string_view kind() const override { return kImageKind; }
  GdkPixbuf* pixbuf() const { return pixbuf_; }

 private:
  GdkPixbuf* pixbuf_;
};

// The RGBA pixbuf (a new reference) of the image file at `path`, or why it cannot be read. Only
// regular files are opened: a pipe or device could keep the caller waiting for ever.
Result<GdkPixbuf*> read_image_file(const std::string& path);

}  // namespace velq::framework
