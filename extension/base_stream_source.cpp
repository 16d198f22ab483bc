/*
 * Answers the property queries that both stream sources share, and finds the pump they drive by
 * casting the device's source back on each call.
 */
#include "extension/base_stream_source.h"

#include "extension/device_source.h"
#include "shared/camera_identity.h"

namespace tamberlo::extension {

cmio::ExtensionStreamProperties BaseStreamSource::commonProperties(const cmio::PropertySet& properties) const {
  cmio::ExtensionStreamProperties result;
  if (properties.count(cmio::Property::StreamActiveFormatIndex)) result.activeFormatIndex = 0;
  if (properties.count(cmio::Property::StreamFrameDuration))
    result.frameDuration = media::MediaTime::make(camera::kFrameDurationValue, camera::kFrameDurationTimescale);
  return result;
}

// Null when there is no device or its source has another type, so callers must test it.
std::shared_ptr<DeviceSource> BaseStreamSource::deviceSource() const {
  return device ? std::dynamic_pointer_cast<DeviceSource>(device->source()) : nullptr;
}

}  // namespace tamberlo::extension
