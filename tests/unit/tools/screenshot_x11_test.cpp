// The screenshot tool on a real X server: a private Xvfb of 1920x1080 with windows of known
// colours drawn on it.
#include <gtest/gtest.h>
#include <turbojpeg.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/x11_screen_capture.h"
#include "tools/base64_strict.h"
#include "tools/screenshot.h"
#include "unit/tools/screenshot_xvfb.h"

namespace velq::tools {
namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  }
};

Image decode_answer(const Json& answer) {
  Image image;
  auto jpeg = decode_base64_strict(answer.value("jpeg", ""));
  if (!jpeg) return image;
  tjhandle h = tjInitDecompress();
  auto* data = reinterpret_cast<const unsigned char*>(jpeg->data());
  int sub, space;
  if (tjDecompressHeader3(h, data, jpeg->size(), &image.width, &image.height, &sub, &space) == 0) {
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    tjDecompress2(h, data, jpeg->size(), image.rgb.data(), image.width, 0, image.height, TJPF_RGB,
                  0);
  }
  tjDestroy(h);
  return image;
}

class ScreenshotX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new testing::PrivateXvfb(1920, 1080);
    if (!xvfb_->display().empty()) display_ = XOpenDisplay(xvfb_->display().c_str());
  }
  static void TearDownTestSuite() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (!display_) GTEST_SKIP() << "Xvfb could not be started";
    capture_ = platform::make_x11_screen_capture(xvfb_->display());
  }
  void TearDown() override {
    for (Window w : windows_) XDestroyWindow(display_, w);
    if (display_) XSync(display_, False);
  }

  // An override-redirect window of one colour (0xRRGGBB), mapped and drawn.
  Window paint(int x, int y, int w, int h, unsigned long rgb) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = rgb;  // the default 24-bit TrueColor visual takes 0xRRGGBB
    Window win = XCreateWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(display_, win);
    XSync(display_, False);
    windows_.push_back(win);
    return win;
  }

  Json shot(const Json& args, const platform::CaptureShield& shield = nullptr) {
    return take_screenshot(*capture_, shield, args);
  }

  static testing::PrivateXvfb* xvfb_;
  static Display* display_;
  std::unique_ptr<platform::ScreenCapture> capture_;
  std::vector<Window> windows_;
};

testing::PrivateXvfb* ScreenshotX11::xvfb_ = nullptr;
Display* ScreenshotX11::display_ = nullptr;

TEST_F(ScreenshotX11, SizesFollowMaxWidth) {
  struct Case {
    Json args;
    int width, height;
    double scale;
  };
  const Case kCases[] = {
      {Json(), 1920, 1080, 1.0},
      {Json{{"max_width", 100}}, 320, 180, 1.0 / 6},
      {Json{{"max_width", 10000}}, 1920, 1080, 1.0},
      {Json{{"max_width", 960}}, 960, 540, 0.5},
  };
  for (const auto& c : kCases) {
    Json answer = shot(c.args);
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["width"], c.width) << c.args.dump();
    EXPECT_EQ(answer["height"], c.height) << c.args.dump();
    EXPECT_DOUBLE_EQ(answer["scale"].get<double>(), c.scale) << c.args.dump();
    EXPECT_EQ(answer["left"], 0);
    EXPECT_EQ(answer["top"], 0);
    Image image = decode_answer(answer);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
  }
}

TEST_F(ScreenshotX11, KnownColoursComeThrough) {
  paint(0, 0, 960, 540, 0xff0000);
  paint(960, 0, 960, 540, 0x00ff00);
  paint(0, 540, 960, 540, 0x0000ff);
  paint(960, 540, 960, 540, 0xffff00);
  struct Spot {
    int x, y;
    int rgb[3];
  };
  const Spot kFull[] = {{480, 270, {255, 0, 0}},
                        {1440, 270, {0, 255, 0}},
                        {480, 810, {0, 0, 255}},
                        {1440, 810, {255, 255, 0}}};
  for (int quality : {40, 88, 95}) {
    Image image = decode_answer(shot(Json{{"quality", quality}}));
    ASSERT_EQ(image.width, 1920);
    for (const auto& s : kFull) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(image.at(s.x, s.y)[k], s.rgb[k], 8) << quality << " at " << s.x << "," << s.y;
      }
    }
  }
  Image small = decode_answer(shot(Json{{"max_width", 320}, {"quality", 95}}));
  ASSERT_EQ(small.width, 320);
  EXPECT_NEAR(small.at(80, 45)[0], 255, 8);
  EXPECT_NEAR(small.at(240, 135)[2], 0, 8);
}

TEST_F(ScreenshotX11, BuddyIsHiddenDuringTheCopyAndRestored) {
  paint(0, 0, 1920, 1080, 0x303030);
  Window buddy = paint(800, 400, 200, 200, 0xff00ff);
  int calls = 0;
  platform::CaptureShield shield = [&](const std::function<void()>& copy) {
    ++calls;
    XUnmapWindow(display_, buddy);
    XSync(display_, False);
    copy();
    XMapRaised(display_, buddy);
    XSync(display_, False);
  };
  Image image = decode_answer(shot(Json{{"quality", 95}}, shield));
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(image.width, 1920);
  int magenta = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.at(x, y);
      if (p[0] > 128 && p[1] < 100 && p[2] > 128) ++magenta;
    }
  }
  EXPECT_EQ(magenta, 0);
  XWindowAttributes attributes;
  XGetWindowAttributes(display_, buddy, &attributes);
  EXPECT_EQ(attributes.map_state, IsViewable);
  // Without the shield the buddy is in the picture: the test above would see it.
  Image plain = decode_answer(shot(Json{{"quality", 95}}));
  EXPECT_GT(plain.at(900, 500)[0], 200);
  EXPECT_LT(plain.at(900, 500)[1], 50);
}

TEST(ScreenshotX11NoDisplay, ScreenCannotBeMeasured) {
  auto capture = platform::make_x11_screen_capture(":4093");
  EXPECT_EQ(take_screenshot(*capture, nullptr, Json()),
            Json({{"error", "This PC's screen could not be measured."}}));
}

}  // namespace
}  // namespace velq::tools
