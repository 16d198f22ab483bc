// The virtual camera device "Tamberlo" and the frame pump that joins its two streams.
//
// While the input stream runs, the consume loop keeps the frame of every sample buffer the
// application writes as latestBuffer; while at least one client has the output stream started,
// a 30 Hz timer on "tamberlo.timer" sends latestBuffer, or the placeholder when none is held,
// to the output stream. No pixel is copied: the same frame is sent as often as the timer fires.
//
// Threads: the camera service calls the source operations and the pump's start/stop operations
// on its own queue; timer ticks and 20 ms consume retries run on timerQueue; consume
// completions on the service's queue. stateLock guards latestBuffer, sourceClients, sinkRunning,
// sinkClient and the timer: the count and the timer change together, so that a start and a stop
// arriving on different threads can never leave a count above zero without a timer, or a timer
// without a client. Making, scheduling and cancelling a timer only post work to its queue and
// never wait for a tick, so they are safe under the lock; it is never held across a call into
// the camera service or logging.
// Ownership: the device source owns the device, both stream sources, the placeholder, the held
// frame, the timer and its queue. Ticks and consume completions hold it weakly; a pending
// retry holds it strongly for at most 20 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/cmio/server/extension_device.h"
#include "platform/cmio/server/extension_stream_format.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/media/frame_sink.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::extension {

class SourceStreamSource;
class SinkStreamSource;

class DeviceSource : public cmio::ExtensionDeviceSource, public std::enable_shared_from_this<DeviceSource> {
 public:
  // Builds the device, the format, the placeholder and both streams. Ends the process with a
  // fatal error when the device or a stream cannot be made or added.
  static std::shared_ptr<DeviceSource> make(const std::string& localizedName);
  ~DeviceSource() override;

  cmio::PropertySet availableProperties() override;
  Result<cmio::ExtensionDeviceProperties> devicePropertiesForProperties(const cmio::PropertySet& properties) override;
  Result<void> setDeviceProperties(const cmio::ExtensionDeviceProperties& properties) override;

  // The frame pump. None reports a failure.
  void startSourceClient();
  void stopSourceClient();
  void sendFrame();
  void startSink(const cmio::ExtensionClientRef& client);
  void stopSink();
  void consumeNext(const cmio::ExtensionClientRef& client);

  // Outputs beyond the camera service (a V4L2 loopback device, a PipeWire node: CameraOutputs)
  // are handed every frame a client gets, on timerQueue, and must return at once. Held weakly:
  // a tick after the outputs are gone hands them nothing. Set before the service starts;
  // constant afterwards.
  void setLocalOutput(std::weak_ptr<media::FrameSink> output) { localOutput = std::move(output); }

  // Read-only views of the pump state, for tests.
  int64_t sourceClientCount() const;
  bool isSinkRunning() const;
  // True while a timer is scheduled and not cancelled.
  bool hasTimer() const;
  media::Frame heldFrame() const;

  // Set while building, constant afterwards.
  std::shared_ptr<cmio::ExtensionDevice> device;
  std::shared_ptr<SourceStreamSource> sourceStream;
  std::shared_ptr<SinkStreamSource> sinkStream;
  std::optional<media::VideoFormatDescription> videoDescription;
  media::Frame placeholder;

 private:
  DeviceSource();
  void build(const std::string& localizedName);

  mutable std::mutex stateLock;
  // guarded by stateLock
  media::Frame latestBuffer;
  int64_t sourceClients = 0;
  bool sinkRunning = false;
  // The writer whose consume loop feeds latestBuffer; a loop for any other client ends, and what
  // it brings is dropped, so a stopped or displaced writer's frame is never shown.
  cmio::ExtensionClientRef sinkClient;
  std::shared_ptr<dispatch::TimerSource> timer;

  std::shared_ptr<dispatch::DispatchQueue> timerQueue;
  std::weak_ptr<media::FrameSink> localOutput;
};

}  // namespace tamberlo::extension
