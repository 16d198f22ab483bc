// Video format descriptions and ready sample buffers: thin values around a Frame.
//
// Threads: plain values; make and read them on any thread. Ownership: a sample buffer holds a
// reference to its frame (never a copy of the pixels).
// Failures: makeReadySampleBuffer returns an Error with the posix code EINVAL and words that say
// what is
// missing or does not match. A description that cannot be made is simply absent: the only reason
// is that the arguments describe no picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/base/error.h"
#include "platform/media/frame.h"
#include "platform/media/media_time.h"

namespace tamberlo::media {

struct VideoFormatDescription {
  uint32_t pixelFormat = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const VideoFormatDescription&, const VideoFormatDescription&) = default;
};

// Absent when the arguments describe no picture (zero or negative size, format 0).
std::optional<VideoFormatDescription> makeVideoFormatDescription(uint32_t pixelFormat, int32_t width, int32_t height);
// The description of a frame's own format and size; absent for a null frame.
std::optional<VideoFormatDescription> makeFormatDescriptionForImageBuffer(const Frame& frame);

struct SampleTiming {
  MediaTime duration;
  MediaTime presentationTimeStamp;
  MediaTime decodeTimeStamp;  // invalid for every frame Tamberlo makes
};

// A frame with its description and timing. Holding a sample buffer holds the frame.
struct SampleBuffer {
  Frame imageBuffer;
  VideoFormatDescription formatDescription;
  SampleTiming timing;
};
using SampleBufferRef = std::shared_ptr<const SampleBuffer>;

// A sample buffer ready to send; refused for a null frame, or a frame whose format or size differs
// from the description.
Result<SampleBufferRef> makeReadySampleBuffer(const Frame& frame, const VideoFormatDescription& description,
                                              const SampleTiming& timing);

}  // namespace tamberlo::media
