/*
 * Turns raw property bytes into typed values and walks from the system object to devices and on to
 * their streams. Every read goes through readGlobal, which drops the error and leaves an absent
 * value; the typed readers then check kind and size, and the searches are built on them. Nothing
 * is cached, so each search costs one round trip for the list and one more for each object it
 * looks at.
 */
#include "platform/cmio/client/object_search.h"

#include <cstring>
#include <type_traits>

#include "platform/cmio/client/cmio_client.h"

namespace tamberlo::cmio {
namespace {

std::optional<PropertyValue> readGlobal(ObjectID object, PropertySelector selector) {
  auto value = readProperty(object, {selector, kPropertyScopeGlobal, kPropertyElementMain});
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A value of plain bytes that is exactly one T.
template <typename T>
std::optional<T> readFixed(ObjectID object, PropertySelector selector) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto value = readGlobal(object, selector);
  // The size must match exactly: for a uint32_t, 4 bytes are copied, while 8 bytes read as absent
  // rather than as their first half.
  if (!value || value->isString || value->bytes.size() != sizeof(T)) return std::nullopt;
  T result;
  std::memcpy(&result, value->bytes.data(), sizeof result);
  return result;
}

}  // namespace

std::vector<ObjectID> readObjectList(ObjectID object, PropertySelector selector) {
  const auto value = readGlobal(object, selector);
  if (!value || value->isString) return {};
  // Whole identifiers only: bytes beyond the last one are no identifier.
  std::vector<ObjectID> ids(value->bytes.size() / sizeof(ObjectID));
  // The data pointer of an empty vector may be null, which memcpy must not be given even for zero
  // bytes.
  if (!ids.empty()) std::memcpy(ids.data(), value->bytes.data(), ids.size() * sizeof(ObjectID));
  return ids;
}

std::optional<std::string> readStringProperty(ObjectID object, PropertySelector selector) {
  auto value = readGlobal(object, selector);
  if (!value || !value->isString) return std::nullopt;
  return std::move(value->bytes);
}

std::optional<uint32_t> readUInt32Property(ObjectID object, PropertySelector selector) {
  return readFixed<uint32_t>(object, selector);
}

std::optional<double> readDoubleProperty(ObjectID object, PropertySelector selector) {
  return readFixed<double>(object, selector);
}

std::optional<FormatDescriptionData> readFormatDescription(ObjectID stream) {
  return readFixed<FormatDescriptionData>(stream, kPropertyFormatDescription);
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
    // An absent direction does not compare equal to 0, so directions of absent, 1, 0, 0 choose the
    // third stream. The loop runs on after a match to keep directions[i] paired with streams[i].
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
