// Hands every captured picture, as a sample buffer (a BGRA Frame from the pixel-buffer pool and
// its presentation time in the camera's own clock), to its sink: on a serial queue, or right on
// the session's capture thread.
//
// Threads: configure before the session starts. A sink on a queue runs there, one picture at a
// time, in capture order; the queue must outlive the session's running (stop the session before
// destroying the queue). A sink without a queue runs on the capture thread as each picture is
// made, and must return at once.
// Late pictures: on a queue, with alwaysDiscardsLateVideoFrames (the default), a picture that
// arrives while the sink still has one waiting or running there is dropped, so a slow sink never
// builds a backlog of frames. On the capture thread nothing waits, so nothing is dropped here:
// the sink keeps only what it needs (the live camera keeps the newest).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/capture/capture_sink.h"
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
  VideoDataOutput();

  // Only BGRA is produced; any positive even size is scaled to. Default: 1280 × 720 BGRA.
  void setVideoSettings(const VideoSettings& settings);
  const VideoSettings& videoSettings() const { return settings_; }
  bool hasValidSettings() const;

  void setAlwaysDiscardsLateVideoFrames(bool discard) { discardLate_ = discard; }
  bool alwaysDiscardsLateVideoFrames() const { return discardLate_; }

  // Where the pictures go: to `sink` on `queue`, or with no queue on the capture thread. A null
  // sink stops deliveries, including those already posted to the queue (a call already running
  // on the capture thread still ends; the session's stopRunning waits for it).
  void setSink(std::shared_ptr<CaptureSink> sink, dispatch::DispatchQueue* queue);

  // Pictures dropped because the sink was still busy on its queue.
  uint64_t droppedFrames() const { return shared_->dropped.load(); }

 private:
  friend class CaptureSession;
  // Called by the session's capture thread.
  void deliver(media::Frame frame, const media::MediaTime& time);

  struct Shared {
    std::mutex mutex;
    std::shared_ptr<CaptureSink> sink;
    dispatch::DispatchQueue* queue = nullptr;  // null: the sink runs on the capture thread
    std::atomic<int> inFlight{0};
    std::atomic<uint64_t> dropped{0};
  };
  VideoSettings settings_;
  std::atomic<bool> discardLate_{true};
  std::shared_ptr<Shared> shared_;
};

}  // namespace tamberlo::capture
