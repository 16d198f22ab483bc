// A client of an output stream, as a video-call application is: its own connection to the
// service, start, frames as they come, stop. For the command-line tool, tests and benchmarks.
//
// Threads: connect/start/stop from any thread; the handler runs on the client's reader thread,
// one frame at a time. A frame handed to the handler stays valid for as long as the handler (or
// whoever it gives the sample to) keeps a reference; dropping it tells the service.
// Destroying the client closes its connection, which stops its stream.
// Failures: as ServiceConnection's (service_connection.h): connect() fails with code
// ServiceStatus::NotRunning and words that say why; start and stop with the service's status.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/cmio/wire/cmio_types.h"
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

  // A client of the service in the folder (empty: the environment's).
  static Result<std::unique_ptr<StreamClient>> connect(const std::string& folder);
  ~StreamClient();

  Result<void> start(ObjectID device, ObjectID stream, Handler handler);
  // Stops what start() started; nothing to do (success) when it started nothing.
  Result<void> stop();
  bool isConnected() const;

 private:
  explicit StreamClient(std::shared_ptr<ServiceConnection> connection);
  std::shared_ptr<ServiceConnection> connection_;
  ObjectID device_ = 0;
  ObjectID stream_ = 0;
};

}  // namespace tamberlo::cmio
