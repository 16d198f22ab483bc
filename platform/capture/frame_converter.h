// Turns one captured picture (MJPEG or a raw V4L2 pixel format) into a BGRA Frame of the size the
// video data output asks for. An MJPEG picture of that size in a usual layout (4:2:0, 4:2:2,
// 4:4:4, grey) is decoded by TurboJPEG to its planes and converted by libyuv straight into the
// new frame; any other MJPEG picture goes through libavcodec, and raw formats through libswscale,
// which also scales.
//
// Threads: one thread at a time (the capture thread). Ownership: the Frame returned is new from
// the pixel-buffer pool and belongs to the caller.
// Failures: a picture that is damaged, too short for its format or of an unknown format gives an
// Error in the ffmpeg domain (code: FFmpeg's negative AVERROR value, or AVERROR(EINVAL) for a
// picture refused before
// FFmpeg saw it); the converter stays usable for the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/error.h"
#include "platform/media/frame.h"

namespace tamberlo::capture {

struct RawPicture {
  uint32_t fourcc = 0;  // V4L2 pixel format
  int width = 0;
  int height = 0;
  int bytesPerLine = 0;  // of the first plane; 0 means tightly packed
  const uint8_t* data = nullptr;
  size_t size = 0;
  // The planes after the first, for a planar format whose planes do not follow one another in
  // `data` (a PipeWire buffer may carry each plane in memory of its own); all null otherwise.
  struct Plane {
    const uint8_t* data = nullptr;
    int bytesPerLine = 0;  // 0 means tightly packed
    size_t size = 0;
  };
  Plane laterPlanes[2];
};

// Scales a BGRA picture (4 bytes a pixel, any row length) into another of the given size,
// averaging the pixels each one covers, as a preview should; several times faster than a
// toolkit's smooth scaling. Both buffers are the caller's. False for a size that is not positive.
bool scaleBgraPicture(const uint8_t* source, int sourceBytesPerRow, int sourceWidth, int sourceHeight,
                      uint8_t* target, int targetBytesPerRow, int targetWidth, int targetHeight);

class FrameConverter {
 public:
  FrameConverter(int width, int height);
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  Result<media::Frame> convert(const RawPicture& picture);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tamberlo::capture
