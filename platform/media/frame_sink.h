// Where a frame goes next on its road: the joints between the parts that make, carry and hand
// out frames (the stage's On Air output to the feeder, the extension's pump to its outputs) are
// these, so a reader, and "go to definition", can follow a frame from one part to the next.
//
// Threads: frameReady() runs on the thread of the part that hands the frame on, and returns at
// once; each joint's owner says which thread that is. The frame is a reference to shared pixels:
// a sink keeps it or passes it on, never copies its pixels to keep them.
#pragma once

#include "platform/media/frame.h"

namespace tamberlo::media {

class FrameSink {
 public:
  virtual void frameReady(const Frame& frame) = 0;

 protected:
  ~FrameSink() = default;
};

}  // namespace tamberlo::media
