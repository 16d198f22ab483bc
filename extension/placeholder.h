// The frame clients see while the application feeds nothing: opaque dark grey.
#pragma once

#include "platform/media/frame.h"

namespace tamberlo::extension {

// A new 1280 × 720 BGRA buffer whose every 32-bit word, row padding included, is 0xFF202428;
// null when no buffer can be made.
media::Frame makePlaceholder();

}  // namespace tamberlo::extension
