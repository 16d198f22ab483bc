/*
 * Checks the BGRA to YUYV conversion at two scales, one pixel pair and a whole padded frame,
 * against a floating-point BT.601 model. That model is itself held to a table of known colours, so
 * the frame test can rely on it for arbitrary pixels. Differences of a step or so are tolerated
 * because the two sides may round differently.
 */
#include "platform/v4l2out/yuyv_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tamberlo::v4l2out {
namespace {

struct Rgb {
  int r, g, b;
};

// BT.601 limited range straight from its definition, in floating point, on the pair's mean colour.
YUYVPair referencePair(Rgb p0, Rgb p1) {
  auto y = [](Rgb p) { return 16.0 + 219.0 * (0.299 * p.r + 0.587 * p.g + 0.114 * p.b) / 255.0; };
  const double r = (p0.r + p1.r) / 2.0, g = (p0.g + p1.g) / 2.0, b = (p0.b + p1.b) / 2.0;
  // The weights in each chroma row sum to zero, so a grey pair gives exactly 128. Results stay
  // within 16 to 240, so the cast to a byte cannot wrap.
  const double cb = 128.0 + 224.0 * (-0.168736 * r - 0.331264 * g + 0.5 * b) / 255.0;
  const double cr = 128.0 + 224.0 * (0.5 * r - 0.418688 * g - 0.081312 * b) / 255.0;
  auto byte = [](double v) { return static_cast<uint8_t>(std::lround(v)); };
  return {byte(y(p0)), byte(cb), byte(y(p1)), byte(cr)};
}

void expectNear(const YUYVPair& actual, const YUYVPair& expected) {
  EXPECT_NEAR(actual.y0, expected.y0, 1);
  EXPECT_NEAR(actual.cb, expected.cb, 1);
  EXPECT_NEAR(actual.y1, expected.y1, 1);
  EXPECT_NEAR(actual.cr, expected.cr, 1);
}

TEST(YuyvConversionTest, ColoursMatchBT601LimitedRange) {
  struct Case {
    const char* name;
    Rgb colour;
    YUYVPair expected;  // textbook values, rounded
  };
  const Case cases[] = {
      {"black", {0, 0, 0}, {16, 128, 16, 128}},
      {"white", {255, 255, 255}, {235, 128, 235, 128}},
      {"red", {255, 0, 0}, {81, 90, 81, 240}},
      {"green", {0, 255, 0}, {145, 54, 145, 34}},
      {"blue", {0, 0, 255}, {41, 240, 41, 110}},
      {"mid grey", {128, 128, 128}, {126, 128, 126, 128}},
      // The placeholder word 0xFF202428.
      {"placeholder", {32, 36, 40}, {46, 130, 46, 126}},
      // The cards' background, red 0.07 green 0.08 blue 0.10 in 8 bits.
      {"card background", {18, 20, 26}, {33, 131, 33, 127}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rgb p = c.colour;
    // Arguments go in blue, green, red order, as the bytes lie in BGRA memory.
    const YUYVPair actual = convertPixelPair(p.b, p.g, p.r, p.b, p.g, p.r);
    expectNear(referencePair(p, p), c.expected);
    expectNear(actual, c.expected);
    // Greys land exactly on neutral chroma, whatever the rounding.
    if (p.r == p.g && p.g == p.b) {
      EXPECT_EQ(actual.cb, 128);
      EXPECT_EQ(actual.cr, 128);
    }
  }
}

TEST(YuyvConversionTest, PairSharesTheChromaOfItsMeanColour) {
  const Rgb red{255, 0, 0}, blue{0, 0, 255};
  const YUYVPair actual = convertPixelPair(red.b, red.g, red.r, blue.b, blue.g, blue.r);
  // The mean is (127.5, 0, 127.5), which gives Cb 165 and Cr 175, while each pixel keeps its own
  // luma.
  expectNear(actual, referencePair(red, blue));
  EXPECT_NEAR(actual.y0, 81, 1);
  EXPECT_NEAR(actual.y1, 41, 1);
}

// A full frame of varied pixels, with padded rows on both sides, against the reference.
TEST(YuyvConversionTest, FrameWithPaddedRowsMatchesReference) {
  const int width = 1280, height = 720;
  // Strides of 5184 and 2592 bytes, against 5120 and 2560 bytes of pixels, expose code that takes
  // rows to be contiguous.
  const size_t sourceStride = width * 4 + 64, destinationStride = width * 2 + 32;
  std::vector<uint8_t> source(sourceStride * height);
  uint32_t state = 12345;
  for (auto& byte : source) {
    state = state * 1664525u + 1013904223u;
    // The fixed seed repeats the same picture each run; the top byte is taken because the low bits
    // of such a generator cycle quickly. Alpha varies too, and the reference ignores it.
    byte = static_cast<uint8_t>(state >> 24);
  }
  const uint8_t kUntouched = 0xA5;
  std::vector<uint8_t> destination(destinationStride * height, kUntouched);

  convertBGRAToYUYV(source.data(), sourceStride, destination.data(), destinationStride, width, height);

  // Luma within 1 of the reference everywhere; chroma within 2, and within 1 nearly everywhere.
  int worstLuma = 0, worstChroma = 0;
  size_t chromaOffByTwo = 0;
  for (int row = 0; row < height; ++row) {
    const uint8_t* s = source.data() + row * sourceStride;
    const uint8_t* d = destination.data() + row * destinationStride;
    for (int pair = 0; pair < width / 2; ++pair) {
      // Eight source bytes hold two pixels and become four output bytes; px[3] and px[7] are
      // alpha.
      const uint8_t* px = s + pair * 8;
      const YUYVPair expected = referencePair({px[2], px[1], px[0]}, {px[6], px[5], px[4]});
      const uint8_t* out = d + pair * 4;
      const uint8_t want[4] = {expected.y0, expected.cb, expected.y1, expected.cr};
      for (int i = 0; i < 4; ++i) {
        const int off = std::abs(int(out[i]) - int(want[i]));
        // Even positions hold luma, odd ones chroma.
        if (i % 2 == 0) {
          worstLuma = std::max(worstLuma, off);
        } else {
          worstChroma = std::max(worstChroma, off);
          chromaOffByTwo += off >= 2;
        }
      }
    }
    // Bytes 2560 to 2591 of each row must keep the fill value, so a write past the row's pixels
    // shows up.
    for (size_t i = width * 2; i < destinationStride; ++i) ASSERT_EQ(d[i], kUntouched) << "row " << row;
  }
  EXPECT_LE(worstLuma, 1);
  EXPECT_LE(worstChroma, 2);
  // There are 640 * 720 * 2 = 921600 chroma samples, so the count must stay below 921, about one
  // in a thousand.
  EXPECT_LT(chromaOffByTwo, size_t{width / 2 * height * 2 / 1000}) << "chroma is off by 2 too often";
}

}  // namespace
}  // namespace tamberlo::v4l2out
