// The recorder's way to the cameras: discovery and an opened, running capture session.
//
// The recorder holds one backend for its whole life. The system backend (systemCaptureBackend)
// uses platform/capture; tests put a camera of their own behind the same interface, for example
// one that stops sending on cue.
//
// Threads: devices() and watchDevices() on the main thread; openSession and RunningCapture on the
// recorder queue.
#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "platform/base/error.h"
#include "platform/capture/capture_device.h"
#include "platform/capture/capture_sink.h"
#include "platform/capture/device_discovery.h"
#include "platform/capture/video_data_output.h"
#include "platform/dispatch/dispatch_queue.h"

namespace tamberlo::recording {

// A capture session that runs until stopRunning or its destruction. After stopRunning returns no
// frame reaches the sink any more, not even one already posted to its queue.
class RunningCapture {
 public:
  virtual ~RunningCapture() = default;
  virtual void stopRunning() = 0;
  // False once the camera stopped on its own (unplugged, unreadable): no frame comes any more.
  virtual bool isRunning() const { return true; }
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  // The video devices in the platform's discovery order, the virtual camera included.
  virtual std::vector<capture::CaptureDeviceRef> devices() = 0;

  // From now on calls `changed` on the main thread whenever devices() may answer differently
  // (a camera plugged in or out), until watchDevices is called again; null stops it. False when
  // this backend cannot notice such changes: ask devices() again before each use then.
  virtual bool watchDevices(std::function<void()> changed) {
    (void)changed;
    return false;
  }

  // True when the person refused this program the cameras (inside a sandbox, through the camera
  // portal): then no camera is listed, whatever is plugged in.
  virtual bool accessRefused() { return false; }

  // Opens `device` and starts a session that hands its 1280 × 720 BGRA frames to `sink`: on
  // `queue`, one at a time, dropping a frame that comes while the sink still has one waiting or
  // running there; or, with no queue, on the camera's capture thread as each frame is made (the
  // sink must return at once and keeps what it needs). Null when the camera cannot be opened or
  // does not start; the reason goes to the log, never to the caller.
  virtual std::unique_ptr<RunningCapture> openSession(const capture::CaptureDeviceRef& device,
                                                      std::shared_ptr<capture::CaptureSink> sink,
                                                      dispatch::DispatchQueue* queue) = 0;

  // The same, telling why a camera could not be opened: the Error holds an errno value (posix
  // domain; EBUSY for a camera that another program holds) and its words say it for the status
  // line. Backends that cannot tell answer EIO.
  virtual Result<std::unique_ptr<RunningCapture>> startSession(const capture::CaptureDeviceRef& device,
                                                               std::shared_ptr<capture::CaptureSink> sink,
                                                               dispatch::DispatchQueue* queue) {
    std::unique_ptr<RunningCapture> session = openSession(device, std::move(sink), queue);
    if (!session) return posixError(EIO, "the camera does not start");
    return session;
  }
};

// The platform's cameras: V4L2 devices, PipeWire's camera nodes and the synthetic camera of
// TAMBERLO_TEST_CAMERA, found in `environment` (tests give a folder of stand-in devices), and
// watched for plugging and unplugging. A V4L2 change is reported once the device folders have
// been quiet for a quarter of a second (udev sets a new node's permissions and links just after
// it appears), and once more a second and a half later for links that udev makes late; a
// PipeWire node that comes or goes is reported within a twentieth of a second.
std::shared_ptr<CaptureBackend> systemCaptureBackend(
    capture::DiscoveryEnvironment environment = capture::DiscoveryEnvironment::system());

}  // namespace tamberlo::recording
