// The video input of a movie writer: what it encodes to, and whether it is fed in real time.
//
// Threads: any one thread (or serial queue) at a time; the recorder uses its own queue.
// Ownership: shared by the caller, the writer that it is added to and its pixel-buffer adaptor.
// Failures: create refuses settings it cannot encode with an Error (posix code EINVAL).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/base/error.h"

namespace tamberlo::media {

class MovieEncoder;

enum class MediaType { Video };
enum class VideoCodec { H264 };

struct VideoOutputSettings {
  VideoCodec codec = VideoCodec::H264;
  int width = 0;
  int height = 0;
  // Average bit rate in bits per second; the only compression property.
  int64_t averageBitRate = 0;
};

class MovieWriterInput {
 public:
  // Refused for a media type or settings it cannot encode (non-positive or odd size, no bit rate).
  static Result<std::shared_ptr<MovieWriterInput>> create(MediaType type, const VideoOutputSettings& settings);

  const VideoOutputSettings& outputSettings() const { return settings_; }

  // Real time: at most four frames wait for the encoder, so a late source finds the input
  // not ready and drops frames instead of piling them up. Set before writing starts.
  void setExpectsMediaDataInRealTime(bool realTime);
  bool expectsMediaDataInRealTime() const { return realTime_; }

  // False until the writer has started and a session is open, after markAsFinished, after a
  // failure, and while the encoder is behind.
  bool isReadyForMoreMediaData() const;
  // No more frames will be appended.
  void markAsFinished();

 private:
  friend class MovieWriter;
  friend class PixelBufferAdaptor;
  explicit MovieWriterInput(const VideoOutputSettings& settings) : settings_(settings) {}

  VideoOutputSettings settings_;
  std::atomic<bool> realTime_{false};
  // Set once when the input is added to a writer.
  std::shared_ptr<MovieEncoder> encoder_;
};

}  // namespace tamberlo::media
