// Files served to the pages at the local origin: the embedded, Brotli-compressed table that the
// build makes from web/dist (or placeholder pages), plus files a program adds itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velq::framework {

// One entry of a generated table: the path ("/index.html") and its Brotli stream.
struct EmbeddedFile {
  std::string_view path;
  const std::uint8_t* data;
  std::size_t size;
};

// The content type of a path by its extension ("text/html; charset=utf-8", "text/javascript",
// "application/wasm", ...); "application/octet-stream" for an unknown one.
std::string_view content_type_for(std::string_view path);

// Decompresses a whole Brotli stream; an error text for a stream that does not decode.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> data);
// Compresses (quality 11, for the generator and tests).
std::string brotli_compress(std::string_view data);

// The file table the page server answers from. Thread: any (read-only after setup).
class Assets {
 public:
  Assets() = default;
  explicit Assets(std::span<const EmbeddedFile> embedded);

  // A plain file added by the program (tests, extra pages); replaces an entry of the same path.
  void add(std::string path, std::string bytes);
  // The file's bytes for a path of the table ("/bar.html"); none outside the table or when the
  // stream does not decode. A path without a leading "/" is taken as if it had one.
  std::optional<std::string> get(std::string_view path) const;
  bool contains(std::string_view path) const;

 private:
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> embedded_;
  std::map<std::string, std::string, std::less<>> added_;
};

// Every entry of a table that decodes, in table order (the icons for AppBuilder::icon_png).
std::vector<std::string> decompress_all(std::span<const EmbeddedFile> files);

// The application's embedded table (pages and icons), made at build time; defined by the
// generated library velq_embedded.
std::span<const EmbeddedFile> embedded_pages();
std::span<const EmbeddedFile> embedded_icons();  // "/128x128.png" and any other icon PNGs

}  // namespace velq::framework
