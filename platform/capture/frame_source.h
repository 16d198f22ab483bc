// Where a capture session's pictures come from: a V4L2 node, a PipeWire camera node, the test
// pattern or a test movie.
// Internal to the capture layer.
//
// Threads: opened on the caller's thread (CaptureDeviceInput), then started, read and stopped on
// the session's capture thread only. Ownership: the device input owns its source; a Frame that
// read() returns is new and belongs to the caller.
// Failures: opening and starting return an Error with words; its code is a posix errno value (for a
// V4L2 node V4l2Device's, ENODEV for a node that does not capture video, EINVAL for a test movie
// that does not play).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/capture/capture_device.h"
#include "platform/media/frame.h"
#include "platform/media/media_time.h"

namespace tamberlo::capture {

struct CapturedFrame {
  media::Frame frame;    // BGRA, of the size given to start
  media::MediaTime time; // presentation time in the source's own clock (microsecond timescale)
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Prepares pictures of width × height; fails when the source cannot stream.
  virtual Result<void> start(int width, int height) = 0;
  // The next picture, waiting up to timeoutMs; absent on time-out or a picture that was lost.
  virtual std::optional<CapturedFrame> read(int timeoutMs) = 0;
  // The source is gone for good (unplugged, unreadable): reading again is pointless.
  virtual bool lost() const = 0;
  virtual void stop() = 0;
};

// Cameras count in microseconds, V4L2's own precision: a QuickTime track in that timescale holds
// 35 minutes in 32 bits, where one in nanoseconds would overflow after 2 seconds.
inline constexpr int32_t kCaptureTimescale = 1000000;

// Opens the device far enough to know it can be used; fails when it cannot.
Result<std::unique_ptr<FrameSource>> openFrameSource(const CaptureDevice& device);

}  // namespace tamberlo::capture
