// BGRA to packed YUYV 4:2:2, the format the loopback device carries to browsers.
//
// Colour: BT.601 with limited ("studio") range, Y 16–235 and Cb/Cr 16–240, which is what Chromium
// and Firefox assume for YUYV from a V4L2 device. Alpha is ignored (frames are opaque). Each pair
// of pixels shares the chroma of their average colour. The work is libyuv's (0.2 ms a frame on
// these machines, against 2.5 ms for a plain loop): its 8-bit coefficients put luma within ±1 of
// the exact result and chroma within ±1, ±2 for about one pair in ten thousand; greys land
// exactly on neutral chroma, black on 16 and white on 235.
//
// Threads: pure functions, safe anywhere. Failures: none; callers pass valid sizes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamberlo::v4l2out {

// 'YUYV' as V4L2 spells it (V4L2_PIX_FMT_YUYV).
inline constexpr uint32_t kPixelFormatYUYV = 0x56595559;

// Bytes in one YUYV row of `width` pixels.
constexpr size_t yuyvBytesPerRow(int width) { return static_cast<size_t>(width) * 2; }

// Converts `height` rows of `width` BGRA pixels (`width` even) at `source` (rows `sourceStride`
// bytes apart) into YUYV at `destination` (rows `destinationStride` bytes apart). Row padding in
// the destination is left untouched.
void convertBGRAToYUYV(const uint8_t* source, size_t sourceStride, uint8_t* destination,
                       size_t destinationStride, int width, int height);

// One pixel pair: the four bytes Y0 Cb Y1 Cr of two BGRA pixels given as (b, g, r) each.
struct YUYVPair {
  uint8_t y0, cb, y1, cr;
};
YUYVPair convertPixelPair(uint8_t b0, uint8_t g0, uint8_t r0, uint8_t b1, uint8_t g1, uint8_t r1);

}  // namespace tamberlo::v4l2out
