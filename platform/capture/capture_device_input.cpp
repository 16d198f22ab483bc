/*
 * Makes an input for a discovered camera by opening its frame source first, so create() hands out
 * an input only with an open source.
 */
#include "platform/capture/capture_device_input.h"

#include <cerrno>

#include "platform/capture/frame_source.h"

namespace tamberlo::capture {

Result<std::shared_ptr<CaptureDeviceInput>> CaptureDeviceInput::create(const CaptureDeviceRef& device) {
  if (!device) return posixError(EINVAL, "no device");
  auto source = openFrameSource(*device);
  // The source's error goes up unchanged, keeping its domain and code.
  if (!source) return std::move(source).error();
  return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(device, std::move(*source)));
}

CaptureDeviceInput::CaptureDeviceInput(CaptureDeviceRef device, std::unique_ptr<FrameSource> source)
    : device_(std::move(device)), source_(std::move(source)) {}

CaptureDeviceInput::~CaptureDeviceInput() = default;

}  // namespace tamberlo::capture
