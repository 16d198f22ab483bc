// The output stream "Tamberlo Video" that video-call applications open: every client's start
// and stop goes to the device source's frame pump.
#pragma once

#include "extension/base_stream_source.h"

namespace tamberlo::extension {

class SourceStreamSource : public BaseStreamSource {
 public:
  using BaseStreamSource::BaseStreamSource;

  cmio::PropertySet availableProperties() override;
  Result<cmio::ExtensionStreamProperties> streamPropertiesForProperties(const cmio::PropertySet& properties) override;
  bool authorizedToStartStreamForClient(const cmio::ExtensionClientRef& client) override;
  Result<void> startStream() override;
  Result<void> stopStream() override;
};

}  // namespace tamberlo::extension
