// A running capture: one device input feeding one video data output.
//
// Use: canAddInput/canAddOutput, beginConfiguration, addInput, addOutput, commitConfiguration,
// startRunning ... stopRunning. While running, a capture thread of the session's own reads the
// camera, converts each picture to BGRA at the output's size and hands it to the output.
//
// Threads: call from one thread or serial queue at a time (the recorder uses its queue).
// startRunning and stopRunning are synchronous; after stopRunning returns no new picture is
// handed to the output (one already posted to the sink's queue may still arrive there).
// Destroying a running session stops it. Ownership: the session shares its input and output with
// the caller, and owns its capture thread.
// Failures: a camera that cannot stream leaves the session not running; startRunning returns the
// Error (as CaptureDeviceInput's: a posix errno code and words) and writes the reason to the log
// ("capture" category). It never throws.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/error.h"
#include "platform/capture/capture_device_input.h"
#include "platform/capture/video_data_output.h"

namespace tamberlo::capture {

class CaptureSession {
 public:
  CaptureSession() = default;
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // One input and one output; the input must still hold its camera (not used by another session).
  bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
  bool canAddOutput(const std::shared_ptr<VideoDataOutput>& output) const;
  void beginConfiguration() {}
  void addInput(const std::shared_ptr<CaptureDeviceInput>& input);
  void addOutput(const std::shared_ptr<VideoDataOutput>& output);
  void commitConfiguration() {}

  // Succeeds at once when already running; fails without an input and an output.
  Result<void> startRunning();
  void stopRunning();
  bool isRunning() const { return running_.load(); }

 private:
  void capture();

  std::shared_ptr<CaptureDeviceInput> input_;
  std::shared_ptr<VideoDataOutput> output_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::thread thread_;
};

}  // namespace tamberlo::capture
