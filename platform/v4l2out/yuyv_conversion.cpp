#include "platform/v4l2out/yuyv_conversion.h"

#include <libyuv/convert_from_argb.h>

namespace tamberlo::v4l2out {

// libyuv's "ARGB" is the word 0xAARRGGBB, in memory B, G, R, A: our BGRA. Its ARGBToYUY2 is
// BT.601 limited range; each pair's chroma comes from the pair's mean colour.
void convertBGRAToYUYV(const uint8_t* source, size_t sourceStride, uint8_t* destination,
                       size_t destinationStride, int width, int height) {
  libyuv::ARGBToYUY2(source, static_cast<int>(sourceStride), destination, static_cast<int>(destinationStride), width,
                     height);
}

YUYVPair convertPixelPair(uint8_t b0, uint8_t g0, uint8_t r0, uint8_t b1, uint8_t g1, uint8_t r1) {
  const uint8_t source[8] = {b0, g0, r0, 0xFF, b1, g1, r1, 0xFF};
  uint8_t out[4];
  convertBGRAToYUYV(source, sizeof source, out, sizeof out, 2, 1);
  return {out[0], out[1], out[2], out[3]};
}

}  // namespace tamberlo::v4l2out
