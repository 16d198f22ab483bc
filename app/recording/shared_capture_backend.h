// One open camera for everyone who wants its pictures: a CaptureBackend over another one that
// opens each camera once, whoever asks, and hands every frame of it to each session opened on it.
// The live picture on air and a loop or still recorded from the same camera thus share one open
// device and one decoder; the camera is closed the moment its last session stops.
//
// The camera's frames are handed on right on its capture thread. A session with a queue keeps its
// own late-frame rule there: a frame reaches its sink only when the one before it was taken, so a
// slow reader (the movie encoder) never holds back a fast one (the window) and never builds a
// backlog. A session without a queue has its sink called on the capture thread itself (the live
// camera's latest-frame slot). Frames are shared by reference, never copied; no sink may write to
// one.
//
// Threads: devices() and watchDevices() pass through to the backend below on the main thread;
// startSession, openSession and a session's stopRunning may run on any thread or queue, one at a
// time per session. A session must be stopped (or destroyed) before its queue goes.
#pragma once

#include <atomic>
#include <memory>

#include "app/recording/capture_backend.h"

namespace tamberlo::recording {

class SharedCaptureBackend final : public CaptureBackend {
 public:
  explicit SharedCaptureBackend(std::shared_ptr<CaptureBackend> below);
  ~SharedCaptureBackend() override;

  std::vector<capture::CaptureDeviceRef> devices() override { return below_->devices(); }
  bool watchDevices(std::function<void()> changed) override { return below_->watchDevices(std::move(changed)); }
  bool accessRefused() override { return below_->accessRefused(); }
  std::unique_ptr<RunningCapture> openSession(const capture::CaptureDeviceRef& device,
                                              std::shared_ptr<capture::CaptureSink> sink,
                                              dispatch::DispatchQueue* queue) override;
  Result<std::unique_ptr<RunningCapture>> startSession(const capture::CaptureDeviceRef& device,
                                                       std::shared_ptr<capture::CaptureSink> sink,
                                                       dispatch::DispatchQueue* queue) override;

  // Cameras open now, and how often a camera was opened since construction (for tests and the
  // benchmark: two sessions on one camera open it once).
  int openCameras() const;
  int camerasOpened() const;

  struct Hub;

 private:
  std::shared_ptr<CaptureBackend> below_;
  std::shared_ptr<Hub> hub_;
};

}  // namespace tamberlo::recording
