// The extension's camera device as the camera service publishes it: a localized name, a device
// UUID, an optional legacy identifier, its source, and its streams in the order they were added.
// Any thread; the stream list is guarded internally.
// Failures: an Error with a status code (ServiceStatus::NoSuchDevice for an identifier that is not a
// UUID, ServiceStatus::NotAllowed for a stream that cannot be added) and words that say why.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cmio/wire/cmio_types.h"
#include "platform/cmio/server/extension_sources.h"
#include "platform/cmio/server/extension_stream.h"

namespace tamberlo::cmio {

class ExtensionDevice : public std::enable_shared_from_this<ExtensionDevice> {
 public:
  static Result<std::shared_ptr<ExtensionDevice>> make(std::string localizedName, std::string deviceID,
                                               std::optional<std::string> legacyDeviceID,
                                               std::weak_ptr<ExtensionDeviceSource> source);

  const std::string& localizedName() const { return localizedName_; }
  const std::string& deviceID() const { return deviceID_; }
  const std::optional<std::string>& legacyDeviceID() const { return legacyDeviceID_; }
  // The object given as source when the device was made (null once it is gone).
  std::shared_ptr<ExtensionDeviceSource> source() const { return source_.lock(); }

  // Refused for a null stream, one already added to a device, or one whose UUID another stream
  // of this device has.
  Result<void> addStream(const std::shared_ptr<ExtensionStream>& stream);
  std::vector<std::shared_ptr<ExtensionStream>> streams() const;
  ObjectID objectID() const;

  // Service bookkeeping: gives the device and its streams their ids.
  void attach(const std::shared_ptr<CameraService>& service, ObjectID id);
  bool isAttached() const;

 private:
  ExtensionDevice(std::string localizedName, std::string deviceID, std::optional<std::string> legacyDeviceID,
                  std::weak_ptr<ExtensionDeviceSource> source);

  const std::string localizedName_;
  const std::string deviceID_;
  const std::optional<std::string> legacyDeviceID_;
  const std::weak_ptr<ExtensionDeviceSource> source_;
  mutable std::mutex mutex_;
  // guarded by mutex_
  std::vector<std::shared_ptr<ExtensionStream>> streams_;
  std::weak_ptr<CameraService> service_;
  ObjectID objectID_ = kObjectUnknown;
};

}  // namespace tamberlo::cmio
