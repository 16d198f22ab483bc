// The property table: what each object of the camera service answers for each selector, read
// from the extension's objects and sources on the source queue.
#include "platform/cmio/server/camera_service_internal.h"

namespace tamberlo::cmio {
namespace {

// What a request asks about, found on the loop thread; its value is read on the source queue.
struct PropertyTarget {
  enum class Kind { None, System, Device, Stream } kind = Kind::None;
  // Filled for the system object only. A device or stream request uses the shared pointers below,
  // which keep the object alive from the lookup on the loop thread until the source queue has read
  // it.
  std::vector<ObjectID> deviceIDs;
  std::shared_ptr<ExtensionDevice> device;
  std::shared_ptr<ExtensionStream> stream;
  std::shared_ptr<ExtensionProviderSource> providerSource;
  bool inputHeld = false;  // a stream's: some connection holds its buffer queue
};

// The answer: a status for the peer and, with ServiceStatus::Ok, the value's bytes.
struct PropertyValue {
  ServiceStatus status = ServiceStatus::Ok;
  wire::ValueType type = wire::ValueType::Bytes;
  std::string bytes;
};

// Copies the value's memory as it stands, in the host's byte order: a uint32_t becomes 4 bytes, a
// double 8. T must be trivially copyable, so strings and vectors need the helpers below.
template <typename T>
PropertyValue bytesOf(const T& value) {
  return {ServiceStatus::Ok, wire::ValueType::Bytes, std::string(reinterpret_cast<const char*>(&value), sizeof value)};
}
// Packs the ids back to back with no count, so the number of ids follows from the byte length. An
// empty list is a successful answer of zero bytes, not a failure.
PropertyValue idList(const std::vector<ObjectID>& ids) {
  return {ServiceStatus::Ok, wire::ValueType::Bytes,
          std::string(reinterpret_cast<const char*>(ids.data()), ids.size() * sizeof(ObjectID))};
}
PropertyValue text(const std::string& value) { return {ServiceStatus::Ok, wire::ValueType::String, value}; }
PropertyValue failure(ServiceStatus status) { return {status, wire::ValueType::Bytes, {}}; }

PropertyValue devicePropertyValue(const PropertyTarget& target, PropertySelector selector) {
  const auto& device = *target.device;
  switch (selector) {
    case kPropertyDeviceUID: return text(device.deviceID());
    case kPropertyName: return text(device.localizedName());
    case kPropertyStreams: {
      std::vector<ObjectID> ids;
      for (const auto& stream : device.streams()) ids.push_back(stream->objectID());
      return idList(ids);
    }
    case kPropertyManufacturer: {
      if (!target.providerSource) return failure(ServiceStatus::UnknownProperty);
      const auto properties = target.providerSource->providerPropertiesForProperties({Property::ProviderManufacturer});
      // A failed read and a key the source left unset give the peer the same answer.
      if (!properties || !properties->manufacturer) return failure(ServiceStatus::UnknownProperty);
      return text(*properties->manufacturer);
    }
    case kPropertyModelUID:
    case kPropertyTransportType: {
      auto source = device.source();
      if (!source) return failure(ServiceStatus::UnknownProperty);
      // Only the key behind the selector is requested. The model goes back as a string, the
      // transport type as 4 raw bytes; an error or an unset key falls through to UnknownProperty.
      const auto properties = source->devicePropertiesForProperties(
          {selector == kPropertyModelUID ? Property::DeviceModel : Property::DeviceTransportType});
      if (selector == kPropertyModelUID && properties && properties->model) return text(*properties->model);
      if (selector == kPropertyTransportType && properties && properties->transportType)
        return bytesOf(*properties->transportType);
      return failure(ServiceStatus::UnknownProperty);
    }
    default: return failure(ServiceStatus::UnknownProperty);
  }
}

// The stream's active format, or its frame rate in frames per second.
PropertyValue streamFormatValue(ExtensionStreamSource& source, PropertySelector selector) {
  const auto properties =
      source.streamPropertiesForProperties({Property::StreamActiveFormatIndex, Property::StreamFrameDuration});
  if (selector == kPropertyFrameRate) {
    // The rate is the reciprocal of the frame duration, so a zero or negative duration is refused
    // before dividing. A duration of 1/30 second answers 30.0 as a double.
    if (!properties || !properties->frameDuration || !properties->frameDuration->isValid() ||
        properties->frameDuration->value <= 0)
      return failure(ServiceStatus::UnknownProperty);
    return bytesOf(1.0 / properties->frameDuration->seconds());
  }
  const auto formats = source.formats();
  // A failed read or an unset index falls back to the first format instead of failing the request.
  const uint32_t index = properties && properties->activeFormatIndex ? *properties->activeFormatIndex : 0;
  // With two formats, indexes 0 and 1 pass and 2 is refused. With no formats even the fallback 0
  // is refused.
  if (index >= formats.size() || !formats[index]) return failure(ServiceStatus::UnknownProperty);
  const auto& description = formats[index]->formatDescription();
  return bytesOf(FormatDescriptionData{description.pixelFormat, description.width, description.height});
}

PropertyValue streamPropertyValue(const PropertyTarget& target, PropertySelector selector) {
  const auto& stream = *target.stream;
  switch (selector) {
    // For a stream this selector returns the stream's own UUID, not that of its device.
    case kPropertyDeviceUID: return text(stream.streamID());
    case kPropertyName: return text(stream.localizedName());
    // Seen from an application, the direction of an input stream reads 0.
    case kPropertyDirection: return bytesOf(uint32_t{stream.direction() == StreamDirection::Sink ? 0u : 1u});
    case kPropertyInputHeld:
      if (stream.direction() != StreamDirection::Sink) return failure(ServiceStatus::UnknownProperty);
      return bytesOf(uint32_t{target.inputHeld ? 1u : 0u});
    case kPropertyFormatDescription:
    case kPropertyFrameRate: {
      auto source = stream.source();
      if (!source) return failure(ServiceStatus::UnknownProperty);
      return streamFormatValue(*source, selector);
    }
    case kPropertyClientsReading: {
      auto source = stream.source();
      if (!source || stream.direction() != StreamDirection::Source) return failure(ServiceStatus::UnknownProperty);
      const auto properties = source->streamPropertiesForProperties({Property::StreamClientsReading});
      if (!properties || !properties->clientsReading) return failure(ServiceStatus::UnknownProperty);
      return bytesOf(*properties->clientsReading);
    }
    default: return failure(ServiceStatus::UnknownProperty);
  }
}

PropertyValue propertyValue(const PropertyTarget& target, const PropertyAddress& address) {
  // Checked before the object, so an unknown object asked about in another scope or element reads
  // as UnknownProperty, not NoSuchObject.
  if (address.scope != kPropertyScopeGlobal || address.element != kPropertyElementMain)
    return failure(ServiceStatus::UnknownProperty);
  switch (target.kind) {
    case PropertyTarget::Kind::System:
      return address.selector == kPropertyDevices ? idList(target.deviceIDs) : failure(ServiceStatus::UnknownProperty);
    case PropertyTarget::Kind::Device: return devicePropertyValue(target, address.selector);
    case PropertyTarget::Kind::Stream: return streamPropertyValue(target, address.selector);
    case PropertyTarget::Kind::None: break;
  }
  return failure(ServiceStatus::NoSuchObject);
}

}  // namespace

// The object is looked up here on the loop thread, its value is read in a block on the source
// queue, and the encoded reply is posted back through the mailbox. Returns false only when the
// request does not decode; an unknown object or selector still gets a reply with its status.
bool CameraService::handlePropertyRequest(Connection& c, const wire::Header& header, const unsigned char* data,
                                          size_t size) {
  const auto request = decodeRequest<wire::PropertyRequest>(c, data, size);
  if (!request) return false;
  PropertyTarget target;
  if (request->objectID == kSystemObject) {
    target.kind = PropertyTarget::Kind::System;
    // The lock covers this branch, so the order list and the device map are read together; devices
    // that no longer exist are left out.
    std::lock_guard lock(registryMutex_);
    for (ObjectID id : registry_.deviceOrder)
      if (!registry_.devices[id].expired()) target.deviceIDs.push_back(id);
  } else if ((target.device = deviceFor(request->objectID))) {
    target.kind = PropertyTarget::Kind::Device;
    target.providerSource = providerSource_.lock();
  } else if ((target.stream = streamFor(request->objectID))) {
    target.kind = PropertyTarget::Kind::Stream;
    // Copied into the target here, so the answer shows the state when the request was handled, not
    // when the source queue gets to it.
    target.inputHeld = queueHolders_.count(request->objectID) > 0;
  }
  ++c.pendingRequests;
  const PropertyAddress address{request->selector, request->scope, request->element};
  // Captures the connection's id instead of c, because the connection may be closed before the
  // block runs.
  runOnSources([this, box = mailbox_, target = std::move(target), address, id = c.id, requestID = header.requestID] {
    PropertyValue value = propertyValue(target, address);
    // Replaced before the header is built, so the reply's status, type and size describe the empty
    // failure value and not the oversized one. A value of exactly the limit still goes out.
    if (value.bytes.size() > wire::kMaxPropertyValueSize) value = failure(ServiceStatus::Failed);
    wire::PropertyReply reply{wire::statusToWire(value.status), static_cast<uint32_t>(value.type),
                              static_cast<uint32_t>(value.bytes.size()), 0};
    const auto message = wire::encode(wire::Type::PropertyReply, requestID, reply, value.bytes.data(), value.bytes.size());
    box->post([this, id, message] { finishRequest(id, message); });
  });
  return true;
}

}  // namespace tamberlo::cmio
