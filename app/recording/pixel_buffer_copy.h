// A deep copy of a camera frame, for the frames the loop writer holds until the end of a loop.
//
// Threads: any. Ownership: the copy is a new pool buffer owned by the caller.
// Failures: nullptr when no buffer can be had or either buffer cannot be locked. Single-plane
// formats only, which is all the capture output delivers (BGRA).
#pragma once

#include "platform/media/frame.h"

namespace tamberlo::recording {

media::Frame copyPixelBuffer(const media::Frame& buffer);

}  // namespace tamberlo::recording
