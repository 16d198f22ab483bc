// The output stream "Tamberlo Video" that video-call applications open: every client's start
// and stop goes to the device source's frame pump.
#pragma once

#include "extension/base_stream_source.h"

namespace tamberlo::extension {

class SourceStreamSource : public BaseStreamSource {
 public:
  using BaseStreamSource::BaseStreamSource;

  cmio::PropertySet availableProperties() override;
  std::optional<cmio::ExtensionStreamProperties> streamPropertiesForProperties(const cmio::PropertySet& properties,
                                                                               cmio::Error* error) override;
  bool authorizedToStartStreamForClient(const cmio::ExtensionClientRef& client) override;
  bool startStream(cmio::Error* error) override;
  bool stopStream(cmio::Error* error) override;
};

}  // namespace tamberlo::extension
