// Hands every captured picture, as a sample buffer (a BGRA Frame from the pixel-buffer pool and
// its presentation time in the camera's own clock), to a receiver on a serial queue.
//
// Threads: configure before the session starts. The receiver runs on the queue given, one
// picture at a time, in capture order. The queue must outlive the session's running (stop the
// session before destroying the queue).
// Late pictures: with alwaysDiscardsLateVideoFrames (the default) a picture that arrives while
// the receiver still has one waiting or running is dropped, so a slow receiver never builds a
// backlog of frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/media/frame.h"
#include "platform/media/sample_buffer.h"
#include "shared/camera_identity.h"

namespace tamberlo::capture {

struct VideoSettings {
  uint32_t pixelFormat = camera::kPixelFormatBGRA;
  int width = camera::kFrameWidth;
  int height = camera::kFrameHeight;
};

class VideoDataOutput {
 public:
  // The receiver, called on its queue with each picture in turn.
  using SampleBufferDelegate = std::function<void(const media::SampleBufferRef& sampleBuffer)>;

  VideoDataOutput();

  // Only BGRA is produced; any positive even size is scaled to. Default: 1280 × 720 BGRA.
  void setVideoSettings(const VideoSettings& settings);
  const VideoSettings& videoSettings() const { return settings_; }
  bool hasValidSettings() const;

  void setAlwaysDiscardsLateVideoFrames(bool discard) { discardLate_ = discard; }
  bool alwaysDiscardsLateVideoFrames() const { return discardLate_; }

  // A null delegate stops deliveries, including those already posted to the queue.
  void setSampleBufferDelegate(SampleBufferDelegate delegate, dispatch::DispatchQueue* queue);

  // Pictures dropped because the receiver was still busy.
  uint64_t droppedFrames() const { return shared_->dropped.load(); }

 private:
  friend class CaptureSession;
  // Called by the session's capture thread.
  void deliver(media::Frame frame, const media::MediaTime& time);

  struct Shared {
    std::mutex mutex;
    SampleBufferDelegate delegate;
    dispatch::DispatchQueue* queue = nullptr;
    std::atomic<int> inFlight{0};
    std::atomic<uint64_t> dropped{0};
  };
  VideoSettings settings_;
  std::atomic<bool> discardLate_{true};
  std::shared_ptr<Shared> shared_;
};

}  // namespace tamberlo::capture
