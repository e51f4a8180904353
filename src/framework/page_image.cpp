// The image module of the framework's page commands, on gdk-pixbuf.
#include "framework/page_image.h"

#include <sys/stat.h>

#include <cstring>

#include "framework/grants.h"
#include "framework/gtk_app_impl.h"

namespace velq::framework {

namespace {

// Any pixbuf as RGBA, 8 bits a channel (a new reference), or null.
GdkPixbuf* as_rgba(GdkPixbuf* pixbuf) {
  if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return nullptr;
  }
  return gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
}

// The RGBA copy of `pixbuf` (a new reference), or why there is none; frees `error`.
Result<GdkPixbuf*> take_rgba(GdkPixbuf* pixbuf, GError* error, std::string_view fallback) {
  GdkPixbuf* rgba = as_rgba(pixbuf);
  bool too_big = rgba && (gdk_pixbuf_get_width(rgba) > kMaxImageSide ||
                          gdk_pixbuf_get_height(rgba) > kMaxImageSide);
  std::string why = error ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  if (too_big) {
    g_object_unref(rgba);
    return unexpected("the image is larger than " + std::to_string(kMaxImageSide) + " by " +
                      std::to_string(kMaxImageSide) + " pixels");
  }
  if (!rgba) return unexpected("could not read the image: " + why);
  return rgba;
}

Result<Json> add_image(PageCall& call, GdkPixbuf* rgba) {
  return Json(call.resources.add(call.owner(), std::make_shared<PageImage>(rgba)));
}

// A member that is an array of byte values (0..255).
Result<std::string> bytes_member(PageCall& call, std::string_view key) {
  VELQ_ASSIGN_OR_RETURN(auto value, call.args.value(key));
  if (!value.is_array()) return unexpected(call.invalid(key, invalid_type(value, "a byte array")));
  std::string bytes;
  bytes.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_number_integer() || element.get<std::int64_t>() < 0 ||
        element.get<std::int64_t>() > 255) {
      return unexpected(call.invalid(key, invalid_type(element, "a byte (0 to 255)")));
    }
    bytes.push_back(static_cast<char>(element.get<std::int64_t>()));
  }
  return bytes;
}

Result<Json> from_encoded(PageCall& call, const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), &error);
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  auto rgba = take_rgba(pixbuf, error, "the bytes are no image this system can read");
  if (pixbuf) g_object_unref(pixbuf);
  if (!rgba) return unexpected(rgba.error());
  return add_image(call, *rgba);
}

}  // namespace

Result<GdkPixbuf*> read_image_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return unexpected("could not read the image: `" + path + "` is no file");
  GError* error = nullptr;
  GdkPixbuf* file = gdk_pixbuf_new_from_file(path.c_str(), &error);
  auto rgba = take_rgba(file, error, "the file is no image this system can read");
  if (file) g_object_unref(file);
  return rgba;
}

void add_image_commands(PageCommandTable& table) {
  auto image = [&table](std::string_view op, PageCommand command) {
    table[page_command_name("image", op)] = std::move(command);
  };
  image("new", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto rgba, bytes_member(call, "rgba"));
    VELQ_ASSIGN_OR_RETURN(auto width, call.number("width"));
    VELQ_ASSIGN_OR_RETURN(auto height, call.number("height"));
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
        width != static_cast<int>(width) || height != static_cast<int>(height)) {
      return unexpected("an image is 1 to 16384 pixels wide and high");
    }
    int w = static_cast<int>(width), h = static_cast<int>(height);
    std::size_t want = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    if (rgba.size() != want) {
      return unexpected("the RGBA data holds " + std::to_string(rgba.size()) + " bytes, " +
                        std::to_string(w) + " by " + std::to_string(h) + " pixels need " +
                        std::to_string(want));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    if (!pixbuf) return unexpected("no memory for the image");
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < h; ++y)
      std::memcpy(pixels + static_cast<std::size_t>(y) * stride,
                  rgba.data() + std::size_t(y) * w * 4, static_cast<std::size_t>(w) * 4);
    return add_image(call, pixbuf);
  });
  image("from_bytes", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto bytes, bytes_member(call, "bytes"));
    return from_encoded(call, bytes);
  });
  image("from_path", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto path, call.args.string("path"));
    VELQ_ASSIGN_OR_RETURN(auto rgba, read_image_file(path));
    return add_image(call, rgba);
  });
  image("rgba", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto image, call.resource<PageImage>(kImageKind));
    GdkPixbuf* pixbuf = image->pixbuf();
    int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    Json out = Json::array();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w * 4; ++x)
        out.push_back(pixels[static_cast<std::size_t>(y) * stride + x]);
    }
    return out;
  });
  image("size", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto image, call.resource<PageImage>(kImageKind));
    return Json{{"width", gdk_pixbuf_get_width(image->pixbuf())},
                {"height", gdk_pixbuf_get_height(image->pixbuf())}};
  });
}

}  // namespace velq::framework
