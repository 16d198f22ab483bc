// A PipeWire camera node as a capture session's source: a pw_stream input linked to the node,
// on a PipeWire thread loop of its own ("tamberlo.pwcam"). Internal to platform/capture.
//
// Formats: it offers MJPG, YUY2, NV12 and I420 (in that order) at 1280 × 720 and 30 frames a
// second, then at the common sizes nearest to it at 30, then the same sizes at any rate, then
// any size and rate; PipeWire takes the first of these the camera can give (a camera another
// program already runs gives its running format if it is one of these). Each picture is converted once, straight from the stream's buffer into
// a BGRA frame (FrameConverter, as for V4L2), and keeps the time the camera stamped on it.
// Failures: opening fails when PipeWire is not running; starting fails, within kStartMs, when the
// node is gone, refuses the stream (EBUSY when PipeWire says the device is busy) or does not start
// streaming. A node that goes away while streaming makes lost() true at once.
#pragma once

#include <memory>

#include "platform/base/error.h"
#include "platform/capture/capture_device.h"
#include "platform/capture/frame_source.h"

namespace tamberlo::capture {

Result<std::unique_ptr<FrameSource>> openPipeWireSource(const CaptureDevice& device);

}  // namespace tamberlo::capture
