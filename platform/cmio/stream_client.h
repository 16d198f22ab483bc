// A client of an output stream, as a video-call application is: its own connection to the
// service, start, frames as they come, stop. For the command-line tool, tests and benchmarks.
//
// Threads: connect/start/stop from any thread; the handler runs on the client's reader thread,
// one frame at a time. A frame handed to the handler stays valid for as long as the handler (or
// whoever it gives the sample to) keeps a reference; dropping it tells the service.
// Destroying the client closes its connection, which stops its stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/cmio/cmio_types.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::cmio {

class ServiceConnection;

class StreamClient {
 public:
  struct Sample {
    media::SampleBufferRef sampleBuffer;
    uint64_t sequence = 0;    // the service's count of frames sent on the stream
    uint64_t hostTimeNs = 0;  // when the extension sent it
  };
  using Handler = std::function<void(const Sample& sample)>;

  // nullptr (with a reason) when no service answers in the folder (empty: the environment's).
  static std::unique_ptr<StreamClient> connect(const std::string& folder, std::string* error);
  ~StreamClient();

  OSStatus start(ObjectID device, ObjectID stream, Handler handler);
  OSStatus stop();
  bool isConnected() const;

  // Property reads on this client's own connection (same data as objectGetPropertyData).
  OSStatus readProperty(ObjectID object, PropertySelector selector, std::string* value);

 private:
  explicit StreamClient(std::shared_ptr<ServiceConnection> connection);
  std::shared_ptr<ServiceConnection> connection_;
  ObjectID device_ = 0;
  ObjectID stream_ = 0;
};

}  // namespace tamberlo::cmio
