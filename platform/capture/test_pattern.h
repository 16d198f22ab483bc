// The synthetic camera's picture: colour bars, a bar that moves across, the frame number and the
// time of day, drawn straight into a BGRA buffer (no toolkit: the capture layer stays without Qt).
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/media/frame.h"

namespace tamberlo::capture {

// Draws picture number `frameNumber` into a locked, writable BGRA frame.
void drawTestPattern(const media::Frame& frame, uint8_t* pixels, int64_t frameNumber, std::time_t wallClock);

// Left edge of the moving bar in picture number `frameNumber` for a picture `width` wide.
int testPatternBarX(int64_t frameNumber, int width);
inline constexpr int kTestPatternBarWidth = 48;

}  // namespace tamberlo::capture
