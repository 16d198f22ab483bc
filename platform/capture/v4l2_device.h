// One V4L2 capture node: open, negotiate a format, stream through mmap buffers.
//
// Threads: one thread at a time (the capture thread once streaming).
// Ownership: owns the descriptor and the mappings; a dequeued buffer's bytes stay valid until it
// is queued again.
// Failures: open, negotiate and startStreaming return an Error whose code is the (posix) errno of
// the call that failed (EINVAL where the camera offers nothing this layer can read) and whose
// message says what was being done, in words. dequeue tells a time-out from a lost device through lost().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "platform/media/media_time.h"

namespace tamberlo::capture {

struct V4l2Capabilities {
  std::string driver;
  std::string card;
  std::string busInfo;
  bool capturesVideo = false;  // single-planar video capture with streaming I/O
};

struct V4l2Format {
  uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
  int bytesPerLine = 0;
  uint32_t sizeImage = 0;
};

struct V4l2Buffer {
  int index = -1;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // The driver's timestamp when it is on the monotonic clock (the host clock), else invalid.
  media::MediaTime timestamp;
};

class V4l2Device {
 public:
  V4l2Device() = default;
  ~V4l2Device();
  V4l2Device(const V4l2Device&) = delete;
  V4l2Device& operator=(const V4l2Device&) = delete;

  Result<void> open(const std::string& node);
  const V4l2Capabilities& capabilities() const { return caps_; }

  // Picks the format nearest to width × height among those the layer can convert, preferring
  // MJPEG and YUYV (what USB cameras offer), and asks for `fps` frames per second.
  Result<void> negotiate(int width, int height, int fps);
  const V4l2Format& format() const { return format_; }

  Result<void> startStreaming(int bufferCount);
  // Waits up to timeoutMs for a filled buffer. Absent on time-out or error; lost() tells whether
  // the device went away.
  std::optional<V4l2Buffer> dequeue(int timeoutMs);
  void requeue(int index);
  void stopStreaming();
  bool lost() const { return lost_; }

 private:
  struct Mapping {
    void* address = nullptr;
    size_t length = 0;
  };
  int xioctl(unsigned long request, void* arg) const;

  UniqueFd fd_;
  V4l2Capabilities caps_;
  V4l2Format format_;
  std::vector<Mapping> mappings_;
  bool streaming_ = false;
  bool lost_ = false;
};

// Whether the layer can turn this V4L2 pixel format into BGRA.
bool isConvertibleFourcc(uint32_t fourcc);

}  // namespace tamberlo::capture
