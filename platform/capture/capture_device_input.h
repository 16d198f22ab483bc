// A camera opened for capture: what a capture session takes as its input.
//
// Threads: create on any thread; then hand it to one session.
// Ownership: shared by the caller and the session it is added to; it owns the opened camera.
// Failures: create returns an Error when the device cannot be opened: missing, busy, not
// permitted, not a capture device, no readable format, or a test movie that does not play. Its
// code is an errno value, posix domain (see frame_source.h), its message says why in words.
// Nothing is left open in that case.
#pragma once

#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/capture/capture_device.h"

namespace tamberlo::capture {

class FrameSource;

class CaptureDeviceInput {
 public:
  static Result<std::shared_ptr<CaptureDeviceInput>> create(const CaptureDeviceRef& device);
  ~CaptureDeviceInput();

  const CaptureDeviceRef& device() const { return device_; }

 private:
  friend class CaptureSession;
  CaptureDeviceInput(CaptureDeviceRef device, std::unique_ptr<FrameSource> source);
  CaptureDeviceRef device_;
  std::unique_ptr<FrameSource> source_;
  // Set while a session holds this input: one camera feeds one session at a time.
  bool claimed_ = false;
};

}  // namespace tamberlo::capture
