// Property keys and the provider, device and stream property objects of the extension side.
// Each property object starts empty and is set key by key; a key left unset is not reported.
// These are plain values: copy them freely, from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/media/media_time.h"

namespace tamberlo::cmio {

enum class Property {
  ProviderManufacturer,
  DeviceTransportType,
  DeviceModel,
  StreamActiveFormatIndex,
  StreamFrameDuration,
  StreamSinkBufferQueueSize,
  StreamSinkBuffersRequiredForStartup,
  StreamSinkBufferUnderrunCount,
  StreamSinkEndOfData,
  StreamClientsReading,
};
using PropertySet = std::set<Property>;

struct ExtensionProviderProperties {
  std::optional<std::string> manufacturer;
};

struct ExtensionDeviceProperties {
  std::optional<uint32_t> transportType;
  std::optional<std::string> model;
};

struct ExtensionStreamProperties {
  std::optional<uint32_t> activeFormatIndex;
  std::optional<media::MediaTime> frameDuration;
  std::optional<uint32_t> sinkBufferQueueSize;
  std::optional<uint32_t> sinkBuffersRequiredForStartup;
  std::optional<uint32_t> sinkBufferUnderrunCount;
  std::optional<bool> sinkEndOfData;
  // Output stream: how many readers take its frames now (camera service clients, a loopback
  // device's applications, a PipeWire node's consumers, counted as the pump counts them).
  std::optional<uint32_t> clientsReading;
};

}  // namespace tamberlo::cmio
