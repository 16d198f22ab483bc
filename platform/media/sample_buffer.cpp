/*
 * Builds format descriptions and sample buffers around a Frame, checking that the two agree. A
 * description made from a frame passes the same checks as one made from plain numbers, and
 * makeReadySampleBuffer then compares it with the frame it is to travel with.
 */
#include "platform/media/sample_buffer.h"

#include <cerrno>

namespace tamberlo::media {

std::optional<VideoFormatDescription> makeVideoFormatDescription(uint32_t pixelFormat, int32_t width, int32_t height) {
  if (pixelFormat == 0 || width <= 0 || height <= 0) return std::nullopt;
  return VideoFormatDescription{pixelFormat, width, height};
}

std::optional<VideoFormatDescription> makeFormatDescriptionForImageBuffer(const Frame& frame) {
  if (!frame) return std::nullopt;
  return makeVideoFormatDescription(frame->pixelFormat(), frame->width(), frame->height());
}

// The timing is stored as given, without a check, so an invalid time is not refused here.
Result<SampleBufferRef> makeReadySampleBuffer(const Frame& frame, const VideoFormatDescription& description,
                                              const SampleTiming& timing) {
  if (!frame) return posixError(EINVAL, "no frame");
  // A receiver sizes and reads the pixels by the description: a frame that differs would be misread.
  if (frame->pixelFormat() != description.pixelFormat || frame->width() != description.width ||
      frame->height() != description.height)
    return posixError(EINVAL, "the frame does not match its format description");
  // The buffer is const because several holders may share it.
  return SampleBufferRef(std::make_shared<const SampleBuffer>(SampleBuffer{frame, description, timing}));
}

}  // namespace tamberlo::media
