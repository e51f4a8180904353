#include "tools/screenshot.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <random>
#include <thread>

#include "fakes/address_space_limit.h"
#include "tools/base64_strict.h"
#include "tools/screenshot_base64.h"
#include "unit/tools/screenshot_fake_screen.h"
#include "unit/tools/screenshot_jpeg_probe.h"

namespace velq::tools {
namespace {

using platform::CaptureFailure;
using platform::CaptureShield;
using platform::ScreenPixels;
using testing::FakeScreen;

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<std::uint8_t, 3> at(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

Decoded decode(const std::string& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int sub, space;
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  EXPECT_EQ(tjDecompressHeader3(h, data, jpeg.size(), &d.width, &d.height, &sub, &space), 0);
  d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
  EXPECT_EQ(tjDecompress2(h, data, jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0),
            0);
  tjDestroy(h);
  return d;
}

void expect_near(std::array<std::uint8_t, 3> got, std::array<int, 3> want, int tolerance,
                 const std::string& where) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << where << " channel " << k;
}

TEST(ScreenshotArgs, HeldAndDefaulted) {
  struct Case {
    const char* args;
    int max_width, quality;
  };
  const Case kCases[] = {
      {"{}", 2560, 88},
      {"null", 2560, 88},
      {"[1,2]", 2560, 88},
      {R"({"max_width":100})", 320, 88},
      {R"({"max_width":10000})", 7680, 88},
      {R"({"max_width":1024,"quality":60})", 1024, 60},
      {R"({"max_width":-5})", 2560, 88},
      {R"({"max_width":800.0})", 2560, 88},
      {R"({"max_width":"800"})", 2560, 88},
      {R"({"max_width":18446744073709551615})", 7680, 88},
      {R"({"quality":10})", 2560, 40},
      {R"({"quality":89.5})", 2560, 88},
      {R"({"quality":100})", 2560, 95},
      {R"({"quality":0})", 2560, 40},
      {R"({"quality":-1})", 2560, 88},
      {R"({"quality":true})", 2560, 88},
  };
  for (const auto& c : kCases) {
    auto a = read_screenshot_args(Json::parse(c.args));
    EXPECT_EQ(a.max_width, c.max_width) << c.args;
    EXPECT_EQ(a.quality, c.quality) << c.args;
  }
}

TEST(ScreenshotSize, ScaleAndRounding) {
  struct Case {
    int w, h, max_width;
    double scale;
    int width, height;
  };
  const Case kCases[] = {
      {1920, 1080, 2560, 1.0, 1920, 1080},
      {1920, 1080, 320, 1.0 / 6, 320, 180},
      {1920, 1080, 7680, 1.0, 1920, 1080},
      {3200, 1080, 2560, 0.8, 2560, 864},
      {3840, 2160, 2560, 2.0 / 3, 2560, 1440},
      {640, 321, 320, 0.5, 320, 161},  // 160.5 rounds away from zero
      {100, 50, 320, 1.0, 100, 50},
  };
  for (const auto& c : kCases) {
    auto s = screenshot_size(c.w, c.h, c.max_width);
    EXPECT_DOUBLE_EQ(s.scale, c.scale) << c.w << "x" << c.h;
    EXPECT_EQ(s.width, c.width) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.height) << c.w << "x" << c.h;
  }
}

// A BGRX buffer with a padded stride, so a scaler that assumes width * 4 fails.
struct Buffer {
  int w, h;
  std::size_t stride;
  std::vector<std::uint8_t> bytes;
  Buffer(int width, int height)
      : w(width), h(height), stride(width * 4 + 12), bytes(stride * height, 0xee) {}
  void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &bytes[y * stride + x * 4];
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
  ScreenPixels pixels() const { return {0, 0, w, h, stride, bytes.data()}; }
};

// The colour bytes of a BGRX image as red, green, blue.
std::vector<std::uint8_t> as_rgb(const std::vector<std::uint8_t>& bgrx) {
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i + 4 <= bgrx.size(); i += 4) {
    rgb.insert(rgb.end(), {bgrx[i + 2], bgrx[i + 1], bgrx[i]});
  }
  return rgb;
}

using Scaler = std::vector<std::uint8_t> (*)(const ScreenPixels&, int, int);
constexpr std::pair<const char*, Scaler> kScalers[] = {{"box_scale", box_scale},
                                                       {"box_scale_plain", box_scale_plain}};

TEST(BoxScale, AveragesBoxesAndDropsRemainders) {
  // 3x2 to 2x1: column 0 is source column 0, column 1 is source columns 1-2; both rows.
  Buffer b(3, 2);
  b.set(0, 0, 10, 0, 255);
  b.set(0, 1, 11, 0, 255);  // (10 + 11) / 2 = 10, remainder dropped
  b.set(1, 0, 100, 1, 0);
  b.set(2, 0, 200, 2, 0);
  b.set(1, 1, 50, 2, 0);
  b.set(2, 1, 51, 2, 3);  // red 401 / 4 = 100, green 7 / 4 = 1, blue 3 / 4 = 0
  std::vector<std::uint8_t> want = {10, 0, 255, 100, 1, 0};
  for (auto [name, scale] : kScalers) EXPECT_EQ(as_rgb(scale(b.pixels(), 2, 1)), want) << name;
}

TEST(BoxScale, UnscaledKeepsEveryPixel) {
  Buffer b(2, 2);
  b.set(0, 0, 1, 2, 3);
  b.set(1, 0, 4, 5, 6);
  b.set(0, 1, 7, 8, 9);
  b.set(1, 1, 10, 11, 12);
  std::vector<std::uint8_t> want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (auto [name, scale] : kScalers) EXPECT_EQ(as_rgb(scale(b.pixels(), 2, 2)), want) << name;
}

TEST(BoxScale, UnevenBoxesFollowIntegerBounds) {
  // 5 columns to 2: bounds 5*0/2=0, 5*1/2=2, 5*2/2=5, so boxes [0,2) and [2,5); 5 rows to 3:
  // [0,1), [1,3), [3,5).
  Buffer b(5, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x)
      b.set(x, y, static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 10), 0);
  }
  const int want_red[2] = {5, 30};        // (0+10)/2, (20+30+40)/3
  const int want_green[3] = {0, 15, 35};  // row 0, (10+20)/2, (30+40)/2
  for (auto [name, scale] : kScalers) {
    auto rgb = as_rgb(scale(b.pixels(), 2, 3));
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(rgb[(r * 2 + c) * 3], want_red[c]) << name << " " << r << "," << c;
        EXPECT_EQ(rgb[(r * 2 + c) * 3 + 1], want_green[r]) << name << " " << r << "," << c;
      }
    }
  }
}

// The rule written out pixel by pixel with plain division, against the scaler's fast path.
TEST(BoxScale, MatchesThePlainRuleOnNoiseAndFullBoxes) {
  struct Case {
    int w, h, out_w, out_h;
    std::uint8_t fill;  // 0: noise
  };
  const Case kCases[] = {{97, 61, 64, 40, 0},
                         {300, 200, 7, 5, 0},
                         {300, 200, 3, 2, 255},
                         {1030, 20, 10, 1, 255},
                         {33, 17, 32, 16, 0}};
  for (const auto& c : kCases) {
    Buffer b(c.w, c.h);
    std::uint32_t seed = 12345;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        auto next = [&] {
          return static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
        };
        if (c.fill) {
          b.set(x, y, c.fill, c.fill, c.fill);
        } else {
          b.set(x, y, next(), next(), next());
        }
      }
    }
    auto got = as_rgb(box_scale(b.pixels(), c.out_w, c.out_h));
    for (int r = 0; r < c.out_h; ++r) {
      int y0 = c.h * r / c.out_h, y1 = std::max(y0 + 1, c.h * (r + 1) / c.out_h);
      for (int col = 0; col < c.out_w; ++col) {
        int x0 = c.w * col / c.out_w, x1 = std::max(x0 + 1, c.w * (col + 1) / c.out_w);
        for (int k = 0; k < 3; ++k) {
          unsigned sum = 0;
          for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) sum += b.bytes[y * b.stride + x * 4 + (2 - k)];
          }
          unsigned want = sum / ((y1 - y0) * (x1 - x0));
          ASSERT_EQ(got[(r * c.out_w + col) * 3 + k], want)
              << c.w << "x" << c.h << " -> " << c.out_w << "x" << c.out_h << " at " << col << ","
              << r;
        }
      }
    }
  }
}

// Every kernel (3:2 and 2:1 across with one or two rows a box, and the general one with its
// column sums) against the pixel-by-pixel form, on noise in all four bytes, at odd sizes whose
// last columns fall outside the kernels' blocks.
TEST(BoxScale, KernelsMatchThePlainFormOnRandomImages) {
  struct Case {
    int w, h, out_w, out_h;
  };
  const Case kCases[] = {
      {3840, 2160, 2560, 1440},  // 3:2 both ways: boxes of 1, 2 and 4 pixels
      {2001, 1601, 1334, 1067},  // 3:2 across, rows shared by three threads in uneven bands
      {3001, 1399, 1000, 467},   // general, four bands, each with its own column sums
      {9001, 513, 4500, 2},      // general, fewer image rows than bands
      {16384, 256, 8192, 1},     // 2:1 across, one image row of 256 rows among four bands
      {1 << 21, 1, 1 << 20, 1},  // a screen one row high, wide enough for two bands
      {111, 77, 74, 51},         // 3:2 across, odd width; rows of 1 and 2 in no fixed order
      {333, 101, 222, 67},       // 3:2 across, a last group of fewer than 8 columns
      {3, 5, 2, 3},              // 3:2 across below one block
      {106, 95, 53, 47},         // 2:1 across, odd image width
      {2 * 1283, 2 * 7, 1283, 7},  // 2:1 both ways
      {106, 300, 53, 100},       // 2:1 across, three rows a box: the general path
      {97, 61, 64, 40},          // general: boxes of 1 or 2 columns
      {1001, 999, 333, 101},     // general: boxes of 3 or 4 columns, 9 or 10 rows
      {1920, 1080, 320, 180},    // the smallest width: 6 x 6 boxes
      {7680, 1333, 320, 56},     // the widest: 24 x 23 or 24 boxes
      {321, 2, 320, 1},          // one box of 2 columns, the rest of 1
      {5, 7, 3, 7},              // rows unscaled, columns scaled
      {9000, 3, 2, 1},           // boxes past the kernels' limit
      {4, 600, 2, 1},            // columns of 600 rows
  };
  std::mt19937 random(20240611);
  for (const auto& c : kCases) {
    Buffer b(c.w, c.h);
    for (auto& byte : b.bytes) byte = static_cast<std::uint8_t>(random());
    const std::vector<std::uint8_t> want = box_scale_plain(b.pixels(), c.out_w, c.out_h);
    ASSERT_EQ(want.size(), static_cast<std::size_t>(c.out_w) * c.out_h * 4);
    const std::vector<std::uint8_t> got = box_scale(b.pixels(), c.out_w, c.out_h);
    ASSERT_EQ(got.size(), want.size());
    const auto differs = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(differs.first == got.end())
        << c.w << "x" << c.h << " -> " << c.out_w << "x" << c.out_h << ": first difference at pixel "
        << (differs.first - got.begin()) / 4;
  }
}

// With no room for another thread's stack, the bands the helpers would take are done on the
// calling thread: the same bytes, and no crash. In a child process whose threads ask for stacks
// of 1 GiB, its address space held to what it uses plus the image and a little.
TEST(BoxScale, BandsRunHereWhenNoThreadStarts) {
  Buffer b(3840, 2160);
  std::mt19937 random(7);
  for (auto& byte : b.bytes) byte = static_cast<std::uint8_t>(random());
  const std::vector<std::uint8_t> want = box_scale_plain(b.pixels(), 2560, 1440);
  const pid_t child = fork();
  if (child == 0) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{1} << 30);
    pthread_setattr_default_np(&attr);
    fakes::limit_address_space(want.size() + (16u << 20));
    try {
      std::thread([] {}).join();
      _exit(4);  // a thread still starts: this run proves nothing
    } catch (const std::exception&) {
    }
    _exit(box_scale(b.pixels(), 2560, 1440) == want ? 0 : 3);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 4) GTEST_SKIP() << "a thread started anyway";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "exited " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", signal "
      << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The kernels' mean, checked at both ends of every quotient for every box size it serves: it
// cannot step up too early (k * n + n - 1) or fall short (k * n), and it rises with the sum,
// so every sum between agrees too.
TEST(BoxScale, KernelMeanIsTheIntegerQuotient) {
  for (std::uint32_t n = 1; n <= static_cast<std::uint32_t>(kKernelBoxLimit); ++n) {
    for (std::uint32_t k = 0; k <= 255; ++k) {
      ASSERT_EQ(kernel_mean(k * n, n), k) << k << " * " << n;
      ASSERT_EQ(kernel_mean(k * n + n - 1, n), k) << k << " * " << n << " + " << n - 1;
    }
  }
}

TEST(BlackenUncovered, PaintsOnlyWhatNoMonitorShows) {
  // A short monitor beside a taller one (and a third inside the first): the strip below the
  // short one is covered by no monitor.
  Buffer b(10, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) b.set(x, y, 200, 200, 200);
  const Rect monitors[] = {{0, 0, 4, 2}, {4, 0, 6, 3}, {2, 0, 3, 1}};
  platform::blacken_uncovered(monitors, b.bytes.data(), b.w, b.h, b.stride);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 10; ++x) {
      bool covered = x >= 4 || y < 2;
      EXPECT_EQ(b.bytes[y * b.stride + x * 4 + 2], covered ? 200 : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(b.bytes[b.w * 4], 0xee) << "the padding after a row stays untouched";
}

TEST(EncodeJpeg, SubsamplingAndQuantisationFollowQuality) {
  std::vector<std::uint8_t> rgb(64 * 48 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  // quality 10 is held to 40 by the argument reader; 41 is the first below 50 that does not
  // divide 5000 evenly.
  for (int quality : {40, 41, 88, 89, 90, 95}) {
    auto jpeg = encode_jpeg(rgb, 64, 48, quality);
    ASSERT_TRUE(jpeg) << quality;
    auto probe = probe_jpeg(*jpeg);
    ASSERT_TRUE(probe.error.empty()) << probe.error;
    EXPECT_TRUE(probe.jfif);
    EXPECT_TRUE(probe.baseline);
    EXPECT_EQ(probe.width, 64);
    EXPECT_EQ(probe.height, 48);
    ASSERT_EQ(probe.sampling.size(), 3u);
    int luma = quality < 90 ? 0x22 : 0x11;
    EXPECT_EQ(probe.sampling[0], luma) << quality;
    EXPECT_EQ(probe.sampling[1], 0x11);
    EXPECT_EQ(probe.sampling[2], 0x11);
    EXPECT_EQ(probe.tables.at(0), ijg_table(kAnnexKLuminance, quality)) << quality;
    EXPECT_EQ(probe.tables.at(1), ijg_table(kAnnexKChrominance, quality)) << quality;
    EXPECT_TRUE(probe.standard_huffman) << quality;
  }
}

TEST(EncodeJpeg, IjgScalingUsesIntegerDivision) {
  // The tables the encoder writes, against entries worked out by hand: 5000 / 41 = 121
  // (integer), so the luminance DC entry 16 becomes (16 * 121 + 50) / 100 = 19.
  struct Case {
    int quality;
    std::size_t entry;
    int value;
  };
  const Case kCases[] = {
      {41, 0, 19},
      {95, 0, 2},     // (16 * 10 + 50) / 100
      {40, 63, 124},  // (99 * 125 + 50) / 100
  };
  const std::vector<std::uint8_t> rgb(16 * 16 * 3, 128);
  for (const Case& c : kCases) {
    auto jpeg = encode_jpeg(rgb, 16, 16, c.quality);
    ASSERT_TRUE(jpeg) << c.quality;
    auto probe = probe_jpeg(*jpeg);
    ASSERT_TRUE(probe.error.empty()) << probe.error;
    EXPECT_EQ(probe.tables.at(0)[c.entry], c.value) << c.quality;
  }
}

TEST(EncodeJpeg, RefusesEmptyImage) {
  EXPECT_FALSE(encode_jpeg({}, 0, 0, 88));
  EXPECT_FALSE(encode_jpeg(std::vector<std::uint8_t>(3), 1, 2, 88));
  const std::vector<std::uint8_t> bgrx(16, 0);
  EXPECT_FALSE(encode_jpeg_bgrx(bgrx.data(), 2, 2, 4, 88));  // a stride shorter than a row
  EXPECT_FALSE(encode_jpeg_bgrx(bgrx.data(), 0, 1, 4, 88));
  EXPECT_FALSE(encode_jpeg_bgrx(nullptr, 1, 1, 4, 88));
}

// BGRX pixels with padded rows make the very bytes their red, green and blue repacked would.
TEST(EncodeJpeg, BgrxGivesTheBytesOfItsRgb) {
  std::mt19937 random(7);
  for (auto [w, h, quality] : {std::tuple{61, 37, 88}, std::tuple{64, 48, 95}}) {
    Buffer b(w, h);
    for (auto& byte : b.bytes) byte = static_cast<std::uint8_t>(random() % 64 + (random() & 1) * 160);
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = &b.bytes[y * b.stride + x * 4];
        rgb.insert(rgb.end(), {p[2], p[1], p[0]});
      }
    }
    auto from_bgrx = encode_jpeg_bgrx(b.bytes.data(), w, h, b.stride, quality);
    auto from_rgb = encode_jpeg(rgb, w, h, quality);
    ASSERT_TRUE(from_bgrx && from_rgb);
    EXPECT_EQ(*from_bgrx, *from_rgb) << w << "x" << h;
  }
}

TEST(TakeScreenshot, KnownPatternSurvivesScalingAndEncoding) {
  // Two monitors, the second 1280 wide left of the main one: left -1280, width 3200, scale 0.8.
  FakeScreen screen(-1280, 0, 3200, 1080);
  screen.fill(0, 0, 1600, 540, 255, 0, 0);
  screen.fill(1600, 0, 1600, 540, 0, 255, 0);
  screen.fill(0, 540, 1600, 540, 0, 0, 255);
  screen.fill(1600, 540, 1600, 540, 255, 255, 255);
  int shield_calls = 0;
  CaptureShield shield = [&](const std::function<void()>& copy) {
    ++shield_calls;
    copy();
  };
  Json answer = take_screenshot(screen, shield, Json::object());
  EXPECT_EQ(shield_calls, 1);
  ASSERT_FALSE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["left"], -1280);
  EXPECT_EQ(answer["top"], 0);
  EXPECT_DOUBLE_EQ(answer["scale"].get<double>(), 0.8);
  EXPECT_EQ(answer["width"], 2560);
  EXPECT_EQ(answer["height"], 864);
  auto jpeg = decode_base64_strict(answer["jpeg"].get<std::string>());
  ASSERT_TRUE(jpeg);
  auto probe = probe_jpeg(*jpeg);
  EXPECT_EQ(probe.sampling.at(0), 0x22);  // default quality 88
  EXPECT_EQ(probe.tables.at(0), ijg_table(kAnnexKLuminance, 88));
  Decoded d = decode(*jpeg);
  ASSERT_EQ(d.width, 2560);
  ASSERT_EQ(d.height, 864);
  expect_near(d.at(640, 216), {255, 0, 0}, 6, "red quarter");
  expect_near(d.at(1920, 216), {0, 255, 0}, 6, "green quarter");
  expect_near(d.at(640, 648), {0, 0, 255}, 6, "blue quarter");
  expect_near(d.at(1920, 648), {255, 255, 255}, 6, "white quarter");

  // The key order of the written answer.
  std::string text = to_json_text(answer);
  std::vector<std::size_t> at;
  for (const char* key :
       {"\"height\"", "\"jpeg\"", "\"left\"", "\"scale\"", "\"top\"", "\"width\""}) {
    at.push_back(text.find(key));
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text.substr(0, 40);
}

// At scale 1 the image is the screen: the answer holds the JPEG of its pixels as they are.
TEST(TakeScreenshot, UnscaledScreenIsEncodedAsCaptured) {
  FakeScreen screen(0, 0, 640, 360);
  std::mt19937 random(3);
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < 360; y += 8) {
    for (int x = 0; x < 640; x += 8) {
      screen.fill(x, y, 8, 8, static_cast<std::uint8_t>(random()),
                  static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()));
    }
  }
  (void)screen.capture(nullptr, [&](const ScreenPixels& pixels) {
    for (int i = 0; i < 640 * 360; ++i) {
      const std::uint8_t* p = pixels.bgrx + i * 4;
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  });
  Json answer = take_screenshot(screen, nullptr, Json::object());
  ASSERT_EQ(answer["width"], 640);
  auto jpeg = decode_base64_strict(answer["jpeg"].get<std::string>());
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(*jpeg, *encode_jpeg(rgb, 640, 360, 88));
}

TEST(TakeScreenshot, SmallestWidthAndHighQuality) {
  FakeScreen screen(0, 0, 1920, 1080);
  screen.fill(0, 0, 1920, 1080, 40, 120, 200);
  Json answer = take_screenshot(screen, nullptr, Json{{"max_width", 100}, {"quality", 95}});
  EXPECT_EQ(answer["width"], 320);
  EXPECT_EQ(answer["height"], 180);
  EXPECT_DOUBLE_EQ(answer["scale"].get<double>(), 1.0 / 6);
  auto jpeg = decode_base64_strict(answer["jpeg"].get<std::string>());
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(probe_jpeg(*jpeg).sampling.at(0), 0x11);
  expect_near(decode(*jpeg).at(100, 100), {40, 120, 200}, 4, "flat colour");
}

TEST(TakeScreenshot, QualityIsHeldBeforeEncoding) {
  FakeScreen screen(0, 0, 64, 32);
  for (auto [asked, used] :
       {std::pair{10, 40}, std::pair{41, 41}, std::pair{88, 88}, std::pair{95, 95}}) {
    Json answer = take_screenshot(screen, nullptr, Json{{"quality", asked}});
    auto jpeg = decode_base64_strict(answer["jpeg"].get<std::string>());
    ASSERT_TRUE(jpeg);
    auto probe = probe_jpeg(*jpeg);
    EXPECT_EQ(probe.tables.at(0), ijg_table(kAnnexKLuminance, used)) << asked;
    EXPECT_EQ(probe.tables.at(1), ijg_table(kAnnexKChrominance, used)) << asked;
    EXPECT_EQ(probe.sampling.at(0), used < 90 ? 0x22 : 0x11) << asked;
  }
}

TEST(TakeScreenshot, FailuresAreSentences) {
  FakeScreen screen(0, 0, 8, 8);
  screen.fail_ = CaptureFailure::kNotMeasured;
  EXPECT_EQ(take_screenshot(screen, nullptr, Json()),
            Json({{"error", "This PC's screen could not be measured."}}));
  screen.fail_ = CaptureFailure::kNotCaptured;
  EXPECT_EQ(take_screenshot(screen, nullptr, Json()),
            Json({{"error", "This PC's screen could not be captured."}}));
  // A screen so flat that its scaled height rounds to nothing cannot be encoded.
  FakeScreen strip(0, 0, 7680, 1);
  EXPECT_EQ(take_screenshot(strip, nullptr, Json{{"max_width", 320}}),
            Json({{"error", "This PC's screen could not be encoded."}}));
}

// A desktop whose screen cannot be captured whole yet answers its sentence, not a partial
// picture.
TEST(TakeScreenshot, AnUnavailableScreenAnswersItsSentence) {
  FakeScreen screen(0, 0, 8, 8);
  screen.unavailable_ = "Log out and in once.";
  EXPECT_EQ(take_screenshot(screen, nullptr, Json()), Json({{"error", "Log out and in once."}}));
  EXPECT_EQ(screen.captures_, 0);
}

TEST(ScreenshotBase64, EncodesWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64_encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("foobarf"), "Zm9vYmFyZg==");
  EXPECT_EQ(base64_encode(std::string("\xff\xfe\xfd\x00", 4)), "//79AA==");
}

// Every length around the encoder's blocks of six bytes, every byte value, back through the
// strict decoder.
TEST(ScreenshotBase64, RoundTripsEveryLengthAndByte) {
  std::mt19937 random(11);
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    auto back = decode_base64_strict(text);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, bytes) << n;
  }
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  auto back = decode_base64_strict(base64_encode(all + all));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all + all);
}

}  // namespace
}  // namespace velq::tools
