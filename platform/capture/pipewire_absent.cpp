// A build without libpipewire: no PipeWire cameras, and nothing asks for one.
#include <cerrno>

#include "platform/capture/pipewire_cameras.h"
#include "platform/capture/pipewire_source.h"

namespace tamberlo::capture {

std::shared_ptr<PipeWireCameraList> systemPipeWireCameras() { return nullptr; }

bool pipeWireCamerasBuilt() { return false; }

Result<std::unique_ptr<FrameSource>> openPipeWireSource(const CaptureDevice&) {
  return posixError(ENOTSUP, "this build of Tamberlo cannot read PipeWire cameras");
}

}  // namespace tamberlo::capture
