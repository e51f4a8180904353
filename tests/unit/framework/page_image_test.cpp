// Image files as pages name them: only regular files are read, as RGBA, within the size limit.
#include "framework/page_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

namespace velq::framework {
namespace {

namespace fs = std::filesystem;

class PageImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velq-image-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // An RGB picture (no alpha) saved as PNG.
  std::string png(const std::string& name, int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    std::string path = (dir_ / name).string();
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    return path;
  }

  fs::path dir_;
};

TEST_F(PageImageFileTest, ReadsPngAsRgba) {
  auto read = read_image_file(png("small.png", 3, 2));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(gdk_pixbuf_get_width(*read), 3);
  EXPECT_EQ(gdk_pixbuf_get_height(*read), 2);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(*read));
  EXPECT_EQ(gdk_pixbuf_get_n_channels(*read), 4);
  g_object_unref(*read);
}

TEST_F(PageImageFileTest, RefusesWhatIsNoReadableImageFile) {
  std::string fifo = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string text = (dir_ / "note.png").string();
  FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("no picture", f);
  std::fclose(f);
  struct Case {
    std::string path;
    std::string says;
  } cases[] = {
      {fifo, "is no file"},  // opening it would wait for a writer
      {dir_.string(), "is no file"},
      {(dir_ / "missing.png").string(), "is no file"},
      {"/dev/zero", "is no file"},
      {text, "could not read the image"},
      {png("wide.png", kMaxImageSide + 1, 1), "larger than 16384 by 16384"},
  };
  for (const auto& c : cases) {
    auto read = read_image_file(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_NE(read.error().find(c.says), std::string::npos) << c.path << ": " << read.error();
  }
}

}  // namespace
}  // namespace velq::framework
