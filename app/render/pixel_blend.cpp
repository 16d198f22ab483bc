/*
 * Mixes two pictures into a third, row by row, with integer weights in 1/256 steps. blendWeight
 * turns a fractional mix into such a weight, and both row functions pass it to one shared template
 * whose flag selects SSE2 blocks or the byte loop at compile time. Both paths round by the same
 * formula, so their output matches byte for byte.
 */
#include "app/render/pixel_blend.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamberlo::render {
namespace {

// Adding 128 before the shift rounds to nearest: from 10, to 200, weight 77 gives (1790 + 15400 +
// 128) >> 8 = 67.
inline uint8_t mixByte(uint8_t from, uint8_t to, int weight) {
  return static_cast<uint8_t>((from * (256 - weight) + to * weight + 128) >> 8);
}

template <bool kVector>
void blendRow(const uint8_t* from, const uint8_t* to, uint8_t* out, size_t bytes, int weight) {
  size_t i = 0;
#if defined(__SSE2__)
  if constexpr (kVector) {
  // 16-bit lanes: 255 × 256 + 128 still fits unsigned, so the sum never wraps.
  const __m128i zero = _mm_setzero_si128();
  const __m128i toWeight = _mm_set1_epi16(static_cast<short>(weight));
  const __m128i fromWeight = _mm_set1_epi16(static_cast<short>(256 - weight));
  const __m128i half = _mm_set1_epi16(128);
  // Both inputs are loaded before the store, so `out` may be either of them; unaligned access lets
  // rows start at any address.
  for (; i + 16 <= bytes; i += 16) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + i));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(f, zero), fromWeight),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), toWeight));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(f, zero), fromWeight),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), toWeight));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, half), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, half), 8);
    // Each lane is at most 255 after the shift, so the saturating pack never alters a value.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
  }
#endif
  // Takes the last 0 to 15 bytes after the vector loop, or the whole row when that loop is not
  // compiled in.
  for (; i < bytes; ++i) out[i] = mixByte(from[i], to[i], weight);
}

}  // namespace

int blendWeight(double mix) {
  if (!(mix > 0.0)) return 0;  // also NaN: a broken easing value shows the old picture
  if (mix >= 1.0) return 256;
  // Rounds to the nearest step: 0.3 gives 76.8, so 77.
  return static_cast<int>(std::lround(mix * 256.0));
}

template <bool kVector>
void blendAllRows(const uint8_t* from, size_t fromStride, const uint8_t* to, size_t toStride, uint8_t* out,
                  size_t outStride, size_t rowBytes, int rows, int weight) {
  // Outside 0 to 256 one of the two weights would be negative and the 16-bit sums would wrap.
  weight = std::clamp(weight, 0, 256);
  for (int y = 0; y < rows; ++y) {
    blendRow<kVector>(from + fromStride * static_cast<size_t>(y), to + toStride * static_cast<size_t>(y),
                      out + outStride * static_cast<size_t>(y), rowBytes, weight);
  }
}

void blendRows(const uint8_t* from, size_t fromStride, const uint8_t* to, size_t toStride, uint8_t* out,
               size_t outStride, size_t rowBytes, int rows, int weight) {
  blendAllRows<true>(from, fromStride, to, toStride, out, outStride, rowBytes, rows, weight);
}

void blendRowsPlain(const uint8_t* from, size_t fromStride, const uint8_t* to, size_t toStride, uint8_t* out,
                    size_t outStride, size_t rowBytes, int rows, int weight) {
  blendAllRows<false>(from, fromStride, to, toStride, out, outStride, rowBytes, rows, weight);
}

}  // namespace tamberlo::render
