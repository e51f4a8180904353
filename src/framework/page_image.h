// Image resources of pages (internal): 8-bit RGBA pixels in a GdkPixbuf. Main thread.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "framework/resources.h"

namespace velq::framework {

inline constexpr std::string_view kImageKind = "an image";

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

}  // namespace velq::framework
