#include "platform/media/sample_buffer.h"

namespace tamberlo::media {

std::optional<VideoFormatDescription> makeVideoFormatDescription(uint32_t pixelFormat, int32_t width, int32_t height) {
  if (pixelFormat == 0 || width <= 0 || height <= 0) return std::nullopt;
  return VideoFormatDescription{pixelFormat, width, height};
}

std::optional<VideoFormatDescription> makeFormatDescriptionForImageBuffer(const Frame& frame) {
  if (!frame) return std::nullopt;
  return makeVideoFormatDescription(frame->pixelFormat(), frame->width(), frame->height());
}

SampleBufferResult makeReadySampleBuffer(const Frame& frame, const VideoFormatDescription& description,
                                         const SampleTiming& timing) {
  // Same status CoreMedia gives for an image buffer that does not match its description.
  constexpr int32_t kInvalidMediaFormat = -12743;
  constexpr int32_t kRequiredParameterMissing = -12731;
  if (!frame) return {kRequiredParameterMissing, nullptr};
  if (frame->pixelFormat() != description.pixelFormat || frame->width() != description.width ||
      frame->height() != description.height)
    return {kInvalidMediaFormat, nullptr};
  return {0, std::make_shared<const SampleBuffer>(SampleBuffer{frame, description, timing})};
}

}  // namespace tamberlo::media
