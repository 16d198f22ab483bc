#include "platform/v4l2out/yuyv_conversion.h"

namespace tamberlo::v4l2out {
namespace {

// BT.601 limited-range coefficients for 8-bit full-range RGB, scaled by 2^16. Each chroma row
// sums to zero so that greys land exactly on 128, and the luma row sums to 219/255 so that white
// lands exactly on 235.
constexpr int32_t kYR = 16829, kYG = 33039, kYB = 6416;
constexpr int32_t kCbR = -9714, kCbG = -19070, kCbB = 28784;
constexpr int32_t kCrR = 28784, kCrG = -24103, kCrB = -4681;
constexpr int32_t kLumaOffset = (16 << 16) + (1 << 15);
// Chroma works on the sum of two pixels, so it carries one more fractional bit.
constexpr int32_t kChromaOffset = (128 << 17) + (1 << 16);

inline uint8_t luma(int32_t b, int32_t g, int32_t r) {
  return static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + kLumaOffset) >> 16);
}

// Every intermediate stays positive and below 2^25, so the shifts need no clamping.
inline void convertRow(const uint8_t* __restrict src, uint8_t* __restrict dst, int pairs) {
  for (int i = 0; i < pairs; ++i) {
    const int32_t b0 = src[0], g0 = src[1], r0 = src[2];
    const int32_t b1 = src[4], g1 = src[5], r1 = src[6];
    const int32_t bs = b0 + b1, gs = g0 + g1, rs = r0 + r1;
    dst[0] = luma(b0, g0, r0);
    dst[1] = static_cast<uint8_t>((kCbR * rs + kCbG * gs + kCbB * bs + kChromaOffset) >> 17);
    dst[2] = luma(b1, g1, r1);
    dst[3] = static_cast<uint8_t>((kCrR * rs + kCrG * gs + kCrB * bs + kChromaOffset) >> 17);
    src += 8;
    dst += 4;
  }
}

}  // namespace

void convertBGRAToYUYV(const uint8_t* source, size_t sourceStride, uint8_t* destination,
                       size_t destinationStride, int width, int height) {
  for (int row = 0; row < height; ++row) {
    convertRow(source + row * sourceStride, destination + row * destinationStride, width / 2);
  }
}

YUYVPair convertPixelPair(uint8_t b0, uint8_t g0, uint8_t r0, uint8_t b1, uint8_t g1, uint8_t r1) {
  const uint8_t source[8] = {b0, g0, r0, 0xFF, b1, g1, r1, 0xFF};
  uint8_t out[4];
  convertRow(source, out, 1);
  return {out[0], out[1], out[2], out[3]};
}

}  // namespace tamberlo::v4l2out
