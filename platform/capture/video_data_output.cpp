/*
 * Turns each captured frame into a timed sample buffer and passes it to the sink, on the calling
 * thread or through the sink's queue. The sink, its queue and the counters sit in a shared block
 * that each posted picture keeps alive, so a picture still waiting can finish without the output
 * object.
 */
#include "platform/capture/video_data_output.h"

namespace tamberlo::capture {

VideoDataOutput::VideoDataOutput() : shared_(std::make_shared<Shared>()) {}

void VideoDataOutput::setVideoSettings(const VideoSettings& settings) { settings_ = settings; }

bool VideoDataOutput::hasValidSettings() const {
  return settings_.pixelFormat == camera::kPixelFormatBGRA && settings_.width > 0 && settings_.height > 0 &&
         settings_.width % 2 == 0 && settings_.height % 2 == 0 && settings_.width <= 8192 && settings_.height <= 8192;
}

void VideoDataOutput::setSink(std::shared_ptr<CaptureSink> sink, dispatch::DispatchQueue* queue) {
  std::lock_guard lock(shared_->mutex);
  shared_->sink = std::move(sink);
  shared_->queue = shared_->sink ? queue : nullptr;
}

void VideoDataOutput::deliver(media::Frame frame, const media::MediaTime& time) {
  auto description = media::makeFormatDescriptionForImageBuffer(frame);
  if (!description) return;
  media::SampleTiming timing{media::MediaTime::make(camera::kFrameDurationValue, camera::kFrameDurationTimescale), time,
                             media::MediaTime::invalid()};
  Result<media::SampleBufferRef> sample = media::makeReadySampleBuffer(frame, *description, timing);
  if (!sample) return;

  std::shared_ptr<CaptureSink> here;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->sink) return;
    if (!shared_->queue) {
      here = shared_->sink;
    } else {
      // Tested and raised under the mutex. inFlight falls only after captured returns, so it
      // counts a picture that is running as well as one that waits.
      if (discardLate_ && shared_->inFlight.load() > 0) {
        shared_->dropped.fetch_add(1);
        return;
      }
      shared_->inFlight.fetch_add(1);
      shared_->queue->async([shared = shared_, buffer = std::move(*sample)] {
        std::shared_ptr<CaptureSink> sink;
        {
          std::lock_guard lock(shared->mutex);
          // Read again when the block runs, so a sink cleared after posting gets nothing. The call
          // itself is made outside the lock, which lets captured call setSink.
          sink = shared->sink;
        }
        if (sink) sink->captured(buffer);
        shared->inFlight.fetch_sub(1);
      });
      return;
    }
  }
  here->captured(*sample);
}

}  // namespace tamberlo::capture
