// Where the test-pattern camera's moving bar is in a frame: tests that see it move know the
// pictures are live, not one frozen frame.
#pragma once

#include <cstdint>

#include "platform/media/frame.h"

namespace tamberlo::testing {

// A row of the frame that crosses the pattern's moving bar.
inline constexpr int kPatternBarRow = 600;

// Left edge of the brightest run in the bar row: where the pattern's moving bar is.
inline int patternBarX(const media::Frame& frame) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const uint8_t* row = lock.data() + frame->bytesPerRow() * kPatternBarRow;
  int best = -1, bestValue = -1;
  for (int x = 0; x < frame->width(); ++x) {
    const int value = row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2];
    if (value > bestValue + 30) best = x, bestValue = value;
  }
  return best;
}

}  // namespace tamberlo::testing
