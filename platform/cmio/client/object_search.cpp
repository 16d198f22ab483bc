#include "platform/cmio/client/object_search.h"

#include <cctype>

#include "platform/cmio/client/cmio_client.h"

namespace tamberlo::cmio {
std::vector<ObjectID> readObjectList(ObjectID object, PropertySelector selector) {
  const PropertyAddress address{selector, kPropertyScopeGlobal, kPropertyElementMain};
  const auto size = objectGetPropertyDataSize(object, address);
  if (!size || *size == 0) return {};
  std::vector<ObjectID> ids(*size / sizeof(ObjectID), 0);
  const auto used = objectGetPropertyData(object, address, *size, ids.data());
  if (!used) return {};
  ids.resize(*used / sizeof(ObjectID));
  return ids;
}

std::optional<std::string> readStringProperty(ObjectID object, PropertySelector selector) {
  StringRef value;
  if (!objectGetPropertyData(object, {selector, kPropertyScopeGlobal, kPropertyElementMain}, sizeof value, &value) ||
      !value)
    return std::nullopt;
  return *value;
}

std::optional<uint32_t> readUInt32Property(ObjectID object, PropertySelector selector) {
  uint32_t value = 0;
  const auto used = objectGetPropertyData(object, {selector, kPropertyScopeGlobal, kPropertyElementMain}, sizeof value,
                                          &value);
  if (!used || *used != sizeof value) return std::nullopt;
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
    search.directions.push_back(readUInt32Property(stream, kPropertyDirection));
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
