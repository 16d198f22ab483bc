// A format a stream offers: a video format description and the range of frame durations.
// Immutable once made; shared by reference between streams. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/media/sample_buffer.h"

namespace tamberlo::cmio {

class ExtensionStreamFormat {
 public:
  ExtensionStreamFormat(media::VideoFormatDescription description, media::MediaTime maxFrameDuration,
                        media::MediaTime minFrameDuration, std::optional<std::vector<media::MediaTime>> validFrameDurations)
      : description_(description),
        maxFrameDuration_(maxFrameDuration),
        minFrameDuration_(minFrameDuration),
        validFrameDurations_(std::move(validFrameDurations)) {}

  const media::VideoFormatDescription& formatDescription() const { return description_; }
  const media::MediaTime& maxFrameDuration() const { return maxFrameDuration_; }
  const media::MediaTime& minFrameDuration() const { return minFrameDuration_; }
  const std::optional<std::vector<media::MediaTime>>& validFrameDurations() const { return validFrameDurations_; }

 private:
  media::VideoFormatDescription description_;
  media::MediaTime maxFrameDuration_;
  media::MediaTime minFrameDuration_;
  std::optional<std::vector<media::MediaTime>> validFrameDurations_;
};

}  // namespace tamberlo::cmio
