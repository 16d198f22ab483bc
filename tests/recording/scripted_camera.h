// A camera behind the recorder's capture seam that the test steers: its own devices, a chosen
// frame interval with exact timestamps, a refusal to open, and a camera that stops sending on cue.
//
// Frame k shows the test pattern's moving bar where the pattern camera would draw it in its
// frame k, on dark grey, and carries k in its first pixel (blue = k & 0xFF, green = k >> 8), so a
// still tells exactly which camera frame it came from and a movie frame nearly so.
// Frames are never discarded as late: every frame goes to the sink's queue, or with no queue to
// the sink itself on the camera's own thread.
#pragma once

#include <QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/recording/capture_backend.h"

namespace tamberlo::recording::testing {

class ScriptedCamera final : public CaptureBackend {
 public:
  struct Options {
    double frameInterval = 1.0 / 30;
    bool failOpen = false;
  };

  explicit ScriptedCamera(std::vector<capture::CaptureDeviceRef> devices);
  ScriptedCamera(std::vector<capture::CaptureDeviceRef> devices, Options options);

  static capture::CaptureDeviceRef device(const std::string& uniqueID, const std::string& name);
  // The frame number written into a picture made from one of our frames.
  static int frameNumberOf(const QImage& picture);

  std::vector<capture::CaptureDeviceRef> devices() override { return devices_; }
  bool watchDevices(std::function<void()> changed) override {
    changed_ = std::move(changed);
    return true;
  }
  // Cameras plugged in or out: the new list, announced as the system's backend would.
  void setDevices(std::vector<capture::CaptureDeviceRef> devices) {
    devices_ = std::move(devices);
    if (changed_) changed_();
  }
  std::unique_ptr<RunningCapture> openSession(const capture::CaptureDeviceRef& device,
                                              std::shared_ptr<capture::CaptureSink> sink,
                                              dispatch::DispatchQueue* queue) override;

  // From any thread: no frame reaches the sink from now on, until resumeSending; the camera
  // stays listed and its session stays open, as a camera whose stream stalls does.
  void stopSending() { state_->stopped = true; }
  void resumeSending() { state_->stopped = false; }
  // The uniqueID of the last device a session was opened for ("" for none).
  std::string openedID() const;
  // Number of the last frame handed to the sink (−1 for none).
  int64_t lastDelivered() const { return state_->lastDelivered.load(); }

  struct State {
    std::atomic<bool> stopped{false};
    std::atomic<int64_t> lastDelivered{-1};
    mutable std::mutex mutex;
    std::string openedID;
  };

 private:
  std::vector<capture::CaptureDeviceRef> devices_;
  std::function<void()> changed_;
  Options options_;
  std::shared_ptr<State> state_;
};

}  // namespace tamberlo::recording::testing
