/*
 * Paints one synthetic picture straight into 32-bit pixel words, back to front: background, colour
 * bars over the top quarter, the moving bar below them, then two lines of text. Everything drawn,
 * glyph dots included, goes through fillRect, which clips to the picture, so callers may pass
 * rectangles that stick out. Nothing is kept between calls.
 */
#include "platform/capture/test_pattern.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tamberlo::capture {
namespace {

// 5 × 7 digits, one row per byte, high bit on the left; index 10 is ':'.
constexpr uint8_t kGlyphs[11][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},
};

// BGRA words as they sit in memory (little-endian): 0xAARRGGBB.
constexpr uint32_t kBars[] = {0xFFC0C0C0, 0xFFC0C000, 0xFF00C0C0, 0xFF00C000,
                              0xFFC000C0, 0xFFC00000, 0xFF0000C0, 0xFF101010};
constexpr uint32_t kBackground = 0xFF203040;
constexpr uint32_t kBar = 0xFFFFFFFF;
constexpr uint32_t kText = 0xFFFFE060;

// Clips the rectangle to the picture. The early return matters for columns, because std::fill
// given a start past its end would run out of the buffer; an empty range of rows just skips the
// loop.
void fillRect(uint8_t* pixels, size_t stride, int width, int height, int x, int y, int w, int h, uint32_t color) {
  const int x0 = std::max(x, 0), x1 = std::min(x + w, width);
  const int y0 = std::max(y, 0), y1 = std::min(y + h, height);
  if (x0 >= x1) return;
  for (int row = y0; row < y1; ++row) {
    auto* line = reinterpret_cast<uint32_t*>(pixels + row * stride);
    std::fill(line + x0, line + x1, color);
  }
}

// Each character takes a cell 6 × scale wide: five columns and a blank one. A character without a
// glyph leaves its cell empty, since continue still advances x.
void drawText(uint8_t* pixels, size_t stride, int width, int height, int x, int y, int scale, const char* text) {
  for (; *text; ++text, x += 6 * scale) {
    const int glyph = *text == ':' ? 10 : (*text >= '0' && *text <= '9' ? *text - '0' : -1);
    if (glyph < 0) continue;
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (kGlyphs[glyph][row] & (0x10 >> col)) {
          fillRect(pixels, stride, width, height, x + col * scale, y + row * scale, scale, scale, kText);
        }
      }
    }
  }
}

}  // namespace

// The bar starts wholly hidden on the left and wraps once it has left on the right. At width 1280
// travel is 1328: picture 0 gives -48, picture 82 gives 1264 and picture 83 gives -48 again.
int testPatternBarX(int64_t frameNumber, int width) {
  const int64_t travel = width + kTestPatternBarWidth;
  return static_cast<int>((frameNumber * 16) % travel) - kTestPatternBarWidth;
}

void drawTestPattern(const media::Frame& frame, uint8_t* pixels, int64_t frameNumber, std::time_t wallClock) {
  const int width = frame->width();
  const int height = frame->height();
  const size_t stride = frame->bytesPerRow();
  const int barsHeight = height / 4;
  // Rounded up so that eight bars leave no gap on the right: width 1284 gives 161, and the 4
  // surplus pixels are clipped.
  const int barWidth = (width + 7) / 8;
  fillRect(pixels, stride, width, height, 0, 0, width, height, kBackground);
  for (int i = 0; i < 8; ++i) fillRect(pixels, stride, width, height, i * barWidth, 0, barWidth, barsHeight, kBars[i]);
  fillRect(pixels, stride, width, height, testPatternBarX(frameNumber, width), barsHeight, kTestPatternBarWidth,
           height - barsHeight, kBar);
  // Height 720 gives scale 8, so digits are 56 pixels high. The minimum of 1 keeps text visible
  // below height 90, where the division yields 0.
  const int scale = std::max(1, height / 90);
  char text[32];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(frameNumber));
  drawText(pixels, stride, width, height, scale * 4, height - scale * 12, scale, text);
  std::tm local {};
  localtime_r(&wallClock, &local);
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  drawText(pixels, stride, width, height, scale * 4, barsHeight + scale * 4, scale, text);
}

}  // namespace tamberlo::capture
