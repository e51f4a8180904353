#include "tools/screenshot_scale.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velq::tools {
namespace {

// Source pixels a thread of box_scale reads at least.
constexpr std::int64_t kPixelsPerBand = 1 << 20;

// Source bounds of image row or column i: n*i/out up to n*(i+1)/out, at least one.
std::pair<int, int> bounds(int n, int out, int i) {
  const int start = static_cast<int>(static_cast<std::int64_t>(n) * i / out);
  const int end = static_cast<int>(static_cast<std::int64_t>(n) * (i + 1) / out);
  return {start, std::min(std::max(end, start + 1), n)};
}

struct Boxes {
  std::vector<int> start, end;
  int largest = 1;
};

Boxes boxes_of(int n, int out) {
  Boxes b;
  b.start.resize(out);
  b.end.resize(out);
  for (int i = 0; i < out; ++i) {
    std::tie(b.start[i], b.end[i]) = bounds(n, out, i);
    b.largest = std::max(b.largest, b.end[i] - b.start[i]);
  }
  return b;
}

const std::uint8_t* row_of(const platform::ScreenPixels& screen, int y) {
  return screen.bgrx + static_cast<std::size_t>(y) * screen.stride;
}

// One image pixel by the plain rule: each byte's sum over the box divided by the box's size.
void plain_pixel(const platform::ScreenPixels& screen, int x0, int x1, int y0, int y1,
                 std::uint8_t* out) {
  std::uint32_t sum[4] = {};
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* px = row_of(screen, y) + static_cast<std::size_t>(x0) * 4;
    for (int x = x0; x < x1; ++x, px += 4) {
      for (int k = 0; k < 4; ++k) sum[k] += px[k];
    }
  }
  const auto count = static_cast<std::uint32_t>((x1 - x0) * (y1 - y0));
  for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(sum[k] / count);
}

std::vector<std::uint8_t> unscaled_copy(const platform::ScreenPixels& screen) {
  const std::size_t line = static_cast<std::size_t>(screen.width) * 4;
  std::vector<std::uint8_t> out(line * screen.height);
  for (int y = 0; y < screen.height; ++y) {
    std::memcpy(out.data() + y * line, row_of(screen, y), line);
  }
  return out;
}

#if defined(__SSE2__)

// Column sums of up to this many rows stay within 16 bits.
constexpr int kMaxSummedRows = 257;

// Pixels 0-1 and 2-3 of the four at `p` (of one row, or of two rows added), 16 bits a byte.
template <int Rows>
inline void load_four(const std::uint8_t* a, const std::uint8_t* b, __m128i& lo, __m128i& hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  lo = _mm_unpacklo_epi8(va, zero);
  hi = _mm_unpackhi_epi8(va, zero);
  if constexpr (Rows == 2) {
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(vb, zero));
    hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(vb, zero));
  }
}

// [x[i], y[j]] of two registers of two pixels each.
template <int I, int J>
inline __m128i pick(__m128i x, __m128i y) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(x), _mm_castsi128_pd(y), I | (J << 1)));
}

// 3 source columns to 2: image column 2j is source column 3j, column 2j+1 the columns 3j+1 and
// 3j+2 (the bounds when the screen is exactly 3/2 of the image wide). `Rows` source rows, so
// every box holds 1, 2 or 4 pixels and the mean is a shift.
template <int Rows>
int three_to_two(const std::uint8_t* a, const std::uint8_t* b, int out_width, std::uint8_t* out) {
  int c = 0;
  for (; c + 8 <= out_width; c += 8, a += 48, b += 48, out += 32) {
    __m128i r0, r1, r2, r3, r4, r5;
    load_four<Rows>(a, b, r0, r1);
    load_four<Rows>(a + 16, b + 16, r2, r3);
    load_four<Rows>(a + 32, b + 32, r4, r5);
    // r0 = [p0, p1], r1 = [p2, p3], ... r5 = [p10, p11]
    const __m128i single0 = _mm_srli_epi16(pick<0, 1>(r0, r1), Rows - 1);  // p0, p3
    const __m128i pair0 =
        _mm_srli_epi16(_mm_add_epi16(pick<1, 0>(r0, r2), pick<0, 1>(r1, r2)), Rows);  // p1+p2, p4+p5
    const __m128i single1 = _mm_srli_epi16(pick<0, 1>(r3, r4), Rows - 1);  // p6, p9
    const __m128i pair1 =
        _mm_srli_epi16(_mm_add_epi16(pick<1, 0>(r3, r5), pick<0, 1>(r4, r5)), Rows);  // p7+p8, p10+p11
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm_unpacklo_epi64(single0, pair0),
                                      _mm_unpackhi_epi64(single0, pair0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                     _mm_packus_epi16(_mm_unpacklo_epi64(single1, pair1),
                                      _mm_unpackhi_epi64(single1, pair1)));
  }
  return c;
}

// 2 source columns to 1 (the screen exactly twice the image's width), `Rows` source rows.
template <int Rows>
int two_to_one(const std::uint8_t* a, const std::uint8_t* b, int out_width, std::uint8_t* out) {
  int c = 0;
  for (; c + 4 <= out_width; c += 4, a += 32, b += 32, out += 16) {
    __m128i r0, r1, r2, r3;
    load_four<Rows>(a, b, r0, r1);
    load_four<Rows>(a + 16, b + 16, r2, r3);
    const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi64(r0, r1), _mm_unpackhi_epi64(r0, r1));
    const __m128i s1 = _mm_add_epi16(_mm_unpacklo_epi64(r2, r3), _mm_unpackhi_epi64(r2, r3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm_srli_epi16(s0, Rows), _mm_srli_epi16(s1, Rows)));
  }
  return c;
}

enum class Across { kGeneral, kThreeToTwo, kTwoToOne };

// Sums rows [y0, y1) of the screen into 16-bit column sums, 4 a pixel.
void sum_rows(const platform::ScreenPixels& screen, int y0, int y1, std::uint16_t* sums) {
  const int bytes = screen.width * 4;
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= bytes; x += 16) {
    __m128i lo = zero, hi = zero;
    for (int y = y0; y < y1; ++y) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row_of(screen, y) + x));
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + 8), hi);
  }
  for (; x < bytes; ++x) {
    std::uint16_t s = 0;
    for (int y = y0; y < y1; ++y) s = static_cast<std::uint16_t>(s + row_of(screen, y)[x]);
    sums[x] = s;
  }
}

// kernel_mean on four lanes.
inline __m128i mean_of(__m128i sum, float reciprocal) {
  const __m128 half = _mm_set1_ps(0.5f);
  return _mm_cvttps_epi32(
      _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sum), half), _mm_set1_ps(reciprocal)));
}

// One image row of any ratio: each column's box summed from one source row (`line`) or from
// 16-bit column sums (`sums`), then divided by its size.
void general_row(const std::uint8_t* line, const std::uint16_t* sums, int rows, const Boxes& cols,
                 const std::vector<float>& reciprocal, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const int out_width = static_cast<int>(cols.start.size());
  auto pixel = [&](int c) {
    __m128i sum = zero;
    const int x0 = cols.start[c], x1 = cols.end[c];
    if (line) {
      for (int x = x0; x < x1; ++x) {
        int bytes;
        std::memcpy(&bytes, line + static_cast<std::size_t>(x) * 4, 4);
        sum = _mm_add_epi32(sum, _mm_unpacklo_epi16(
                                     _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero));
      }
    } else {
      for (int x = x0; x < x1; ++x) {
        sum = _mm_add_epi32(
            sum, _mm_unpacklo_epi16(
                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sums + x * 4)), zero));
      }
    }
    return mean_of(sum, reciprocal[static_cast<std::size_t>(rows) * (x1 - x0)]);
  };
  int c = 0;
  for (; c + 4 <= out_width; c += 4, out += 16) {
    const __m128i m0 = pixel(c), m1 = pixel(c + 1), m2 = pixel(c + 2), m3 = pixel(c + 3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm_packs_epi32(m0, m1), _mm_packs_epi32(m2, m3)));
  }
  for (; c < out_width; ++c, out += 4) {
    const __m128i m = pixel(c);
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(m, m), zero));
    std::memcpy(out, &bytes, 4);
  }
}

#endif  // __SSE2__

}  // namespace

std::uint32_t kernel_mean(std::uint32_t sum, std::uint32_t count) {
  const float reciprocal = 1.0f / static_cast<float>(count);
  return static_cast<std::uint32_t>((static_cast<float>(sum) + 0.5f) * reciprocal);
}

std::vector<std::uint8_t> box_scale_plain(const platform::ScreenPixels& screen, int out_width,
                                          int out_height) {
  if (out_width == screen.width && out_height == screen.height) return unscaled_copy(screen);
  const Boxes cols = boxes_of(screen.width, out_width);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(out_width) * out_height * 4);
  for (int r = 0; r < out_height; ++r) {
    const auto [y0, y1] = bounds(screen.height, out_height, r);
    std::uint8_t* px = out.data() + static_cast<std::size_t>(r) * out_width * 4;
    for (int c = 0; c < out_width; ++c, px += 4) {
      plain_pixel(screen, cols.start[c], cols.end[c], y0, y1, px);
    }
  }
  return out;
}

std::vector<std::uint8_t> box_scale(const platform::ScreenPixels& screen, int out_width,
                                    int out_height) {
#if defined(__SSE2__)
  const int w = screen.width, h = screen.height;
  if (out_width == w && out_height == h) return unscaled_copy(screen);
  const Boxes cols = boxes_of(w, out_width);
  const Boxes rows = boxes_of(h, out_height);
  if (rows.largest > kMaxSummedRows ||
      static_cast<std::int64_t>(rows.largest) * cols.largest > kKernelBoxLimit) {
    return box_scale_plain(screen, out_width, out_height);
  }
  const Across across = static_cast<std::int64_t>(w) * 2 == static_cast<std::int64_t>(out_width) * 3
                            ? Across::kThreeToTwo
                        : w == out_width * 2 ? Across::kTwoToOne
                                             : Across::kGeneral;
  std::vector<float> reciprocal(static_cast<std::size_t>(rows.largest) * cols.largest + 1);
  for (std::size_t n = 1; n < reciprocal.size(); ++n) {
    reciprocal[n] = 1.0f / static_cast<float>(n);
  }
  // A large screen reads tens of megabytes: up to four threads share the rows (a thread costs
  // tens of microseconds to start, a band of a 4K screen a few milliseconds).
  const int bands = static_cast<int>(std::clamp<std::int64_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(w) * h / kPixelsPerBand,
                             std::thread::hardware_concurrency()),
      1, 4));
  std::vector<std::uint16_t> all_sums(static_cast<std::size_t>(w) * 4 * bands);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(out_width) * out_height * 4);
  // Band i: output rows r0 up to r1. Bands of rows are independent and allocate nothing.
  auto band = [&](int i, int r0, int r1) {
    std::uint16_t* sums = all_sums.data() + static_cast<std::size_t>(w) * 4 * i;
    for (int r = r0; r < r1; ++r) {
      const int y0 = rows.start[r], y1 = rows.end[r];
      const int count = y1 - y0;
      const std::uint8_t* a = row_of(screen, y0);
      const std::uint8_t* b = count == 2 ? row_of(screen, y0 + 1) : a;
      std::uint8_t* line = out.data() + static_cast<std::size_t>(r) * out_width * 4;
      int done = 0;
      if (across == Across::kThreeToTwo && count <= 2) {
        done = count == 1 ? three_to_two<1>(a, b, out_width, line)
                          : three_to_two<2>(a, b, out_width, line);
      } else if (across == Across::kTwoToOne && count <= 2) {
        done = count == 1 ? two_to_one<1>(a, b, out_width, line)
                          : two_to_one<2>(a, b, out_width, line);
      } else {
        if (count > 1) sum_rows(screen, y0, y1, sums);
        general_row(count == 1 ? a : nullptr, sums, count, cols, reciprocal, line);
        done = out_width;
      }
      for (int c = done; c < out_width; ++c) {
        plain_pixel(screen, cols.start[c], cols.end[c], y0, y1,
                    line + static_cast<std::size_t>(c) * 4);
      }
    }
  };
  // A band whose thread cannot start (no thread left, or no memory for its start) is done on
  // this one; nothing below allocates once a thread runs, so none is left unjoined.
  std::vector<std::thread> helpers;
  std::vector<int> left;
  helpers.reserve(bands);
  left.reserve(bands);
  for (int i = 1; i < bands; ++i) {
    try {
      helpers.emplace_back(band, i, out_height * i / bands, out_height * (i + 1) / bands);
    } catch (const std::exception&) {
      left.push_back(i);
    }
  }
  band(0, 0, out_height / bands);
  for (int i : left) band(i, out_height * i / bands, out_height * (i + 1) / bands);
  for (std::thread& t : helpers) t.join();
  return out;
#else
  return box_scale_plain(screen, out_width, out_height);
#endif
}

}  // namespace velq::tools
