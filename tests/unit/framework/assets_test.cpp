// The page server's table: Brotli entries, added files, content types, the embedded build.
#include "framework/assets.h"

#include <gtest/gtest.h>

#include <vector>

namespace velq::framework {
namespace {

TEST(AssetsTest, CompressedEntriesAndAddedFiles) {
  std::string page = "<!doctype html><title>x</title>" + std::string(5000, 'a');
  std::string stream = brotli_compress(page);
  ASSERT_LT(stream.size(), page.size());
  auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::string broken = stream.substr(0, stream.size() / 2);
  const EmbeddedFile files[] = {
      {"/index.html", bytes, stream.size()},
      {"assets/x.js", bytes, stream.size()},  // no leading slash in the table
      {"/broken.js", reinterpret_cast<const std::uint8_t*>(broken.data()), broken.size()},
  };
  Assets assets{files};
  EXPECT_EQ(assets.get("/index.html"), page);
  EXPECT_EQ(assets.get("index.html"), page);
  EXPECT_EQ(assets.get("/assets/x.js"), page);
  EXPECT_FALSE(assets.get("/broken.js").has_value());
  EXPECT_FALSE(assets.get("/missing.html").has_value());
  EXPECT_FALSE(assets.get("/INDEX.html").has_value());
  EXPECT_FALSE(assets.get("/index.html/").has_value());
  assets.add("/index.html", "replaced");
  EXPECT_EQ(assets.get("/index.html"), "replaced");
  EXPECT_TRUE(assets.contains("/broken.js"));
}

TEST(AssetsTest, DecompressRejectsGarbageAndTrailingBytes) {
  std::string stream = brotli_compress("hello");
  std::string trailing = stream + "x";
  EXPECT_EQ(
      *brotli_decompress({reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()}),
      "hello");
  EXPECT_FALSE(
      brotli_decompress({reinterpret_cast<const std::uint8_t*>(trailing.data()), trailing.size()}));
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(garbage));
  std::string empty = brotli_compress("");
  EXPECT_EQ(*brotli_decompress({reinterpret_cast<const std::uint8_t*>(empty.data()), empty.size()}),
            "");
}

TEST(AssetsTest, ContentTypes) {
  const std::pair<const char*, const char*> kCases[] = {
      {"/index.html", "text/html"},
      {"/assets/hub-1a2b3c4d.js", "text/javascript"},
      {"/assets/look-1a2b3c4d.css", "text/css"},
      {"/mark.png", "image/png"},
      {"/a/ear.WASM", "application/wasm"},
      {"/f/inter-latin.woff2", "font/woff2"},
      {"/x.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.v1/file", "application/octet-stream"},
      {"/x.svg", "image/svg+xml"},
  };
  for (const auto& [path, type] : kCases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AssetsTest, TheBuildEmbedsTheEightPagesTheRuntimeAndAnIcon) {
  Assets assets{embedded_pages()};
  for (const char* page : {"/index.html", "/bar.html", "/buddy.html", "/tasks.html", "/focus.html",
                           "/pill.html", "/cover.html", "/outline.html", "/__velq__/bridge.js"}) {
    auto bytes = assets.get(page);
    ASSERT_TRUE(bytes.has_value()) << page;
    EXPECT_FALSE(bytes->empty()) << page;
  }
  auto icons = decompress_all(embedded_icons());
  ASSERT_FALSE(icons.empty());
  for (const auto& png : icons) EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
}

}  // namespace
}  // namespace velq::framework
