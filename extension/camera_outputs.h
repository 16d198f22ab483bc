// The camera beyond its own service: a V4L2 loopback device for browsers and video-call
// programs, and a PipeWire camera node for the desktop portal. Each is one more client of the
// output stream only while something consumes it (an application reads the loopback device, a
// consumer is linked to the node), so it gets exactly what every client gets, and without a
// consumer the extension stays idle.
//
// Threads: configure(), start(), stop() and the destructor on the main thread; frames reach the
// outputs on the timer queue, never blocking (each output converts and writes on its own thread
// and drops what it cannot take).
//
// Both are on by default when available; a missing device or daemon is one info line, never an
// error. Switches: TAMBERLO_V4L2_OUTPUT=0, TAMBERLO_V4L2_DEVICE=/dev/videoN,
// TAMBERLO_PIPEWIRE_OUTPUT=0, or the command-line pairs -v4l2Output NO, -v4l2Device PATH,
// -pipewireOutput NO. Only a bad switch value fails (configure()).
//
// Ownership: the outputs hold the device source by plain reference from start() until stop(), so
// the device source must outlive stop() (or the destructor).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/media/frame.h"

namespace tamberlo::v4l2out {
class VideoDeviceIO;
}

namespace tamberlo::extension {

class DeviceSource;

class CameraOutputs {
 public:
  // `loopbackIO` defaults to the kernel's video nodes.
  explicit CameraOutputs(std::shared_ptr<v4l2out::VideoDeviceIO> loopbackIO = nullptr);
  // Reads the switches from the environment and `arguments`; a bad value fails with EINVAL and
  // words that name it, ready for the command line's complaint.
  Result<void> configure(const std::vector<std::string>& arguments);
  // Hooks the outputs to the device's frame pump and starts looking for consumers.
  void start(DeviceSource& device);
  // Withdraws both outputs and balances the pump's client count.
  void stop();
  ~CameraOutputs();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// True for the command-line words the outputs take (each followed by a value).
bool isOutputArgument(const std::string& argument);

}  // namespace tamberlo::extension
