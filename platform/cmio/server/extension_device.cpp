/*
 * Builds the published device, checks the streams added to it and hands them to the camera
 * service. Until attach gives the device a service and an id, added streams only wait in the list;
 * attach then registers them in order, and addStream registers later ones at once. The list, the
 * service and the id share one mutex, which is released before streams are registered.
 */
#include "platform/cmio/server/extension_device.h"

#include <cctype>

#include "platform/cmio/server/camera_service.h"

namespace tamberlo::cmio {
ExtensionDevice::ExtensionDevice(std::string localizedName, std::string deviceID,
                                 std::optional<std::string> legacyDeviceID, std::weak_ptr<ExtensionDeviceSource> source)
    : localizedName_(std::move(localizedName)),
      deviceID_(std::move(deviceID)),
      legacyDeviceID_(std::move(legacyDeviceID)),
      source_(std::move(source)) {}

Result<std::shared_ptr<ExtensionDevice>> ExtensionDevice::make(std::string localizedName, std::string deviceID,
                                                               std::optional<std::string> legacyDeviceID,
                                                               std::weak_ptr<ExtensionDeviceSource> source) {
  if (!isUUIDString(deviceID)) return statusError(ServiceStatus::NoSuchDevice, "the device identifier is not a UUID");
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<ExtensionDevice>(
      new ExtensionDevice(std::move(localizedName), std::move(deviceID), std::move(legacyDeviceID), std::move(source)));
}

Result<void> ExtensionDevice::addStream(const std::shared_ptr<ExtensionStream>& stream) {
  auto refuse = [](std::string words) { return statusError(ServiceStatus::NotAllowed, std::move(words)); };
  if (!stream) return refuse("no stream to add");
  std::shared_ptr<CameraService> service;
  ObjectID deviceID;
  {
    std::lock_guard lock(mutex_);
    for (const auto& existing : streams_) {
      if (existing == stream) return refuse("the stream " + stream->streamID() + " was already added");
      // UUIDs that differ only in the case of their hex digits count as the same.
      if (equalIgnoringCase(existing->streamID(), stream->streamID()))
        return refuse("another stream already has the identifier " + stream->streamID());
    }
    if (stream->isAttached()) return refuse("the stream " + stream->streamID() + " belongs to another device");
    streams_.push_back(stream);
    // Read under the same lock as the push. If attach has not run yet, service is null here and
    // attach finds the stream in its copy of the list; if it has, this call registers the stream
    // itself.
    service = service_.lock();
    deviceID = objectID_;
  }
  if (service) stream->attach(service, service->registerStream(deviceID, stream));
  return {};
}

std::vector<std::shared_ptr<ExtensionStream>> ExtensionDevice::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

ObjectID ExtensionDevice::objectID() const {
  std::lock_guard lock(mutex_);
  return objectID_;
}

bool ExtensionDevice::isAttached() const {
  std::lock_guard lock(mutex_);
  return objectID_ != kObjectUnknown;
}

void ExtensionDevice::attach(const std::shared_ptr<CameraService>& service, ObjectID id) {
  std::vector<std::shared_ptr<ExtensionStream>> streams;
  {
    std::lock_guard lock(mutex_);
    service_ = service;
    objectID_ = id;
    streams = streams_;
  }
  for (const auto& stream : streams) stream->attach(service, service->registerStream(id, stream));
}

}  // namespace tamberlo::cmio
