/*
 * Finds devices and streams by reading properties from the camera service's objects: the system
 * object lists the devices, and each device lists its streams. The readers turn a failed read into
 * an empty list or nullopt, and the searches build on them, so a caller cannot tell a failed query
 * from a missing object. Nothing is cached between calls.
 */
#include "platform/cmio/object_search.h"

#include <cctype>

#include "platform/cmio/cmio_client.h"

namespace tamberlo::cmio {
std::vector<ObjectID> readObjectList(ObjectID object, PropertySelector selector) {
  const PropertyAddress address{selector, kPropertyScopeGlobal, kPropertyElementMain};
  uint32_t size = 0;
  if (objectGetPropertyDataSize(object, address, &size) != kNoError || size == 0) return {};
  std::vector<ObjectID> ids(size / sizeof(ObjectID), 0);
  uint32_t used = 0;
  if (objectGetPropertyData(object, address, size, &used, ids.data()) != kNoError) return {};
  // The list may shrink between the two calls, so the bytes actually written decide its length:
  // room for 3 ids with 2 written returns 2.
  ids.resize(used / sizeof(ObjectID));
  return ids;
}

std::optional<std::string> readStringProperty(ObjectID object, PropertySelector selector) {
  StringRef value;
  uint32_t used = 0;
  if (objectGetPropertyData(object, {selector, kPropertyScopeGlobal, kPropertyElementMain}, sizeof value, &used,
                            &value) != kNoError ||
      !value)
    return std::nullopt;
  return *value;
}

std::optional<uint32_t> readUInt32Property(ObjectID object, PropertySelector selector) {
  uint32_t value = 0;
  uint32_t used = 0;
  // A short answer is rejected because the untouched zero bytes could pass for a real value;
  // direction 0 means input.
  if (objectGetPropertyData(object, {selector, kPropertyScopeGlobal, kPropertyElementMain}, sizeof value, &used,
                            &value) != kNoError ||
      used != sizeof value)
    return std::nullopt;
  return value;
}

std::optional<ObjectID> findDeviceByUID(const std::string& uid) {
  for (ObjectID device : readObjectList(kSystemObject, kPropertyDevices)) {
    const auto deviceUID = readStringProperty(device, kPropertyDeviceUID);
    if (deviceUID && equalIgnoringCase(uid, *deviceUID)) return device;
  }
  return std::nullopt;
}

InputStreamSearch findInputStream(ObjectID device) {
  InputStreamSearch search;
  search.streams = readObjectList(device, kPropertyStreams);
  for (ObjectID stream : search.streams) {
    // Unreadable directions are stored as nullopt, keeping this list index for index with
    // `streams`.
    search.directions.push_back(readUInt32Property(stream, kPropertyDirection));
    // nullopt never equals 0u, so directions 1, nullopt, 0, 0 select the third stream.
    if (!search.inputStream && search.directions.back() == 0u) search.inputStream = stream;
  }
  return search;
}

std::optional<ObjectID> findOutputStream(ObjectID device) {
  for (ObjectID stream : readObjectList(device, kPropertyStreams)) {
    const auto direction = readUInt32Property(stream, kPropertyDirection);
    if (direction && *direction != 0) return stream;
  }
  return std::nullopt;
}

}  // namespace tamberlo::cmio
