// What both stream sources share: their platform stream, the device and the one format.
// A stream source keeps no reference to the DeviceSource; it reaches it through its device's
// source, and does nothing further (still reporting success) when that is not a DeviceSource.
#pragma once

#include <memory>
#include <vector>

#include "platform/cmio/server/extension_device.h"
#include "platform/cmio/server/extension_sources.h"
#include "platform/cmio/server/extension_stream.h"
#include "platform/cmio/server/extension_stream_format.h"

namespace tamberlo::extension {

class DeviceSource;

class BaseStreamSource : public cmio::ExtensionStreamSource {
 public:
  BaseStreamSource(std::shared_ptr<cmio::ExtensionDevice> device, std::shared_ptr<cmio::ExtensionStreamFormat> format)
      : device(std::move(device)), format(std::move(format)) {}

  std::vector<std::shared_ptr<cmio::ExtensionStreamFormat>> formats() override { return {format}; }
  Result<void> setStreamProperties(const cmio::ExtensionStreamProperties&) override { return {}; }

  // Set once, right after the stream source is made.
  std::shared_ptr<cmio::ExtensionStream> stream;
  const std::shared_ptr<cmio::ExtensionDevice> device;
  const std::shared_ptr<cmio::ExtensionStreamFormat> format;

 protected:
  // The requested keys among active format index (0) and frame duration (1/30 s).
  cmio::ExtensionStreamProperties commonProperties(const cmio::PropertySet& properties) const;
  std::shared_ptr<DeviceSource> deviceSource() const;
};

}  // namespace tamberlo::extension
