#include "platform/capture/capture_device_input.h"

#include "platform/capture/frame_source.h"

namespace tamberlo::capture {

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(const CaptureDeviceRef& device, std::string* error) {
  if (!device) {
    if (error) *error = "no device";
    return nullptr;
  }
  auto source = openFrameSource(*device, error);
  if (!source) return nullptr;
  return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(device, std::move(source)));
}

CaptureDeviceInput::CaptureDeviceInput(CaptureDeviceRef device, std::unique_ptr<FrameSource> source)
    : device_(std::move(device)), source_(std::move(source)) {}

CaptureDeviceInput::~CaptureDeviceInput() = default;

}  // namespace tamberlo::capture
