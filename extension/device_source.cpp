/*
 * Joins one writing application to any number of readers through a single held picture. The sink
 * side consumes pictures from its client in a self-renewing loop and keeps the newest in
 * latestBuffer; a 30 Hz timer on timerQueue sends that picture, or the placeholder when none is
 * held, to the local output and the source stream. The two sides meet only in the state under
 * stateLock, which is released before a picture is sent or consumed. The timer exists only while
 * the source client count is above zero, so starts and stops have to be paired.
 */
#include "extension/device_source.h"

#include <chrono>

#include "extension/extension_log.h"
#include "extension/placeholder.h"
#include "extension/sink_stream_source.h"
#include "extension/source_stream_source.h"
#include "platform/cmio/server/camera_service.h"
#include "platform/log/rate_limited_log.h"
#include "shared/camera_identity.h"

namespace tamberlo::extension {
namespace {

constexpr double kFramePeriodSeconds = 1.0 / 30.0;
// An empty consume means the application has nothing queued: ask again a little later rather
// than spinning, still well inside one frame period.
constexpr auto kConsumeRetryDelay = std::chrono::milliseconds(20);

// A writer that starts and stops the input in a loop must not fill the log. An honest one
// starts and stops it a few times a session, so these are rarely held back. With the camera
// service's own budget for the lines peers cause (60), the extension writes at most 70 such
// lines in any minute.
log::RateLimitedLog& sinkLog() {
  static auto* log = new log::RateLimitedLog(cameraLog(), {2'000'000'000, 10});
  return *log;
}

media::MediaTime frameDuration() {
  return media::MediaTime::make(camera::kFrameDurationValue, camera::kFrameDurationTimescale);
}

}  // namespace

DeviceSource::DeviceSource()
    : timerQueue(std::make_shared<dispatch::DispatchQueue>("tamberlo.timer", dispatch::QoS::UserInteractive)) {}

// The last reference can be dropped on timerQueue itself, by a timer handler or a delayed retry
// that held one, so the queue is handed to destroyQueueSafely instead of simply going with the
// members.
DeviceSource::~DeviceSource() {
  {
    std::lock_guard lock(stateLock);
    if (timer) timer->cancel();
  }
  cmio::destroyQueueSafely(std::move(timerQueue));
}

// Two steps, because build() uses weak_from_this(), which is empty until a shared_ptr owns the
// object.
std::shared_ptr<DeviceSource> DeviceSource::make(const std::string& localizedName) {
  std::shared_ptr<DeviceSource> source(new DeviceSource());
  source->build(localizedName);
  return source;
}

void DeviceSource::build(const std::string& name) {
  auto madeDevice = cmio::ExtensionDevice::make(name, camera::kDeviceID, std::nullopt, weak_from_this());
  if (!madeDevice) fatalError("Failed to add device: " + madeDevice.error().message);
  device = std::move(*madeDevice);
  videoDescription = media::makeVideoFormatDescription(camera::kPixelFormatBGRA, camera::kFrameWidth, camera::kFrameHeight);
  if (!videoDescription) fatalError("Failed to add streams: the video format description cannot be made");
  auto format = std::make_shared<cmio::ExtensionStreamFormat>(*videoDescription, frameDuration(), frameDuration(),
                                                              std::nullopt);
  placeholder = makePlaceholder();

  // A stream and its source refer to each other: the source is made first, passed to the stream,
  // and given its stream pointer afterwards, before the device receives the stream.
  sourceStream = std::make_shared<SourceStreamSource>(device, format);
  auto output = cmio::ExtensionStream::make(name + camera::kOutputStreamSuffix, camera::kOutputStreamID,
                                            cmio::StreamDirection::Source, cmio::StreamClockType::HostTime, sourceStream);
  sinkStream = std::make_shared<SinkStreamSource>(device, format);
  auto input = cmio::ExtensionStream::make(name + camera::kInputStreamSuffix, camera::kInputStreamID,
                                           cmio::StreamDirection::Sink, cmio::StreamClockType::HostTime, sinkStream);
  if (!output || !input) fatalError("Failed to add streams: a stream identifier is not a UUID");
  sourceStream->stream = std::move(*output);
  sinkStream->stream = std::move(*input);
  for (const auto& stream : {sourceStream->stream, sinkStream->stream})
    if (auto added = device->addStream(stream); !added) fatalError("Failed to add streams: " + added.error().message);
}

cmio::PropertySet DeviceSource::availableProperties() {
  return {cmio::Property::DeviceTransportType, cmio::Property::DeviceModel};
}

Result<cmio::ExtensionDeviceProperties> DeviceSource::devicePropertiesForProperties(
    const cmio::PropertySet& properties) {
  cmio::ExtensionDeviceProperties result;
  if (properties.count(cmio::Property::DeviceTransportType)) result.transportType = camera::kTransportTypeVirtual;
  if (properties.count(cmio::Property::DeviceModel)) result.model = camera::kModel;
  return result;
}

Result<void> DeviceSource::setDeviceProperties(const cmio::ExtensionDeviceProperties&) { return {}; }

// ---- output side ----

void DeviceSource::startSourceClient() {
  std::lock_guard lock(stateLock);
  // Only the step from 0 to 1 makes a timer; a second client raises the count to 2 and shares the
  // running one.
  if (++sourceClients != 1) return;  // the timer already runs
  timer = dispatch::TimerSource::create(*timerQueue);
  // The first tick is due at once, so a new client does not wait a whole period for its first
  // picture.
  timer->schedule(dispatch::Clock::now(), kFramePeriodSeconds);
  // The timer belongs to this object, so a strong reference in its handler would keep both alive
  // for good.
  std::weak_ptr<DeviceSource> weakSelf = weak_from_this();
  // The handler takes stateLock itself; it runs on timerQueue, never inside this call.
  timer->setEventHandler([weakSelf] {
    if (auto self = weakSelf.lock()) self->sendFrame();
  });
  timer->resume();
}

void DeviceSource::stopSourceClient() {
  std::lock_guard lock(stateLock);
  // An unmatched stop stays at 0. At -1, the next start would only reach 0 and return without
  // making a timer.
  sourceClients = std::max<int64_t>(0, sourceClients - 1);
  if (sourceClients != 0 || !timer) return;
  timer->cancel();
  timer = nullptr;
}

// Sends one picture per tick whether or not a new one has come, so a slow or silent writer leads
// to repeats, not gaps. The local reference keeps the picture alive if the sink replaces it
// meanwhile.
void DeviceSource::sendFrame() {
  media::Frame frame;
  {
    std::lock_guard lock(stateLock);
    frame = latestBuffer ? latestBuffer : placeholder;
  }
  if (!frame) return;
  if (const std::shared_ptr<media::FrameSink> output = localOutput.lock()) output->frameReady(frame);
  // Stamped with the time of sending, so a repeated picture still gets a fresh time.
  const media::MediaTime now = media::hostTimeNow();
  const media::SampleTiming timing{frameDuration(), now, media::MediaTime::invalid()};
  const auto description = media::makeFormatDescriptionForImageBuffer(frame);
  if (!description) return;
  const auto sample = media::makeReadySampleBuffer(frame, *description, timing);
  if (!sample) return;
  if (sourceStream && sourceStream->stream)
    sourceStream->stream->sendSampleBuffer(*sample, cmio::kDiscontinuityNone, media::hostTimeNanoseconds(now));
}

// ---- input side ----

void DeviceSource::startSink(const cmio::ExtensionClientRef& client) {
  {
    std::lock_guard lock(stateLock);
    // Both fields must be set before consumeNext, which returns at once unless the sink runs for
    // that same client. A different client starting here thereby ends the earlier one's loop.
    sinkRunning = true;
    sinkClient = client;
  }
  sinkLog().log("sink starts", log::Level::Info, "sink started");
  consumeNext(client);
}

void DeviceSource::stopSink() {
  // Declared outside the locked block so that the picture is released after stateLock. With
  // latestBuffer empty, the next tick shows the placeholder.
  media::Frame dropped;
  {
    std::lock_guard lock(stateLock);
    sinkRunning = false;
    sinkClient = nullptr;
    dropped = std::move(latestBuffer);
    latestBuffer = nullptr;
  }
  sinkLog().log("sink stops", log::Level::Info, "sink stopped");
}

// One turn of the consume loop: each completed request asks for the next, directly after a picture
// or by way of timerQueue after an empty or failed one. The check at the top ends the loop once
// the sink has stopped or changed client.
void DeviceSource::consumeNext(const cmio::ExtensionClientRef& client) {
  {
    std::lock_guard lock(stateLock);
    if (!sinkRunning || sinkClient != client) return;
  }
  if (!sinkStream || !sinkStream->stream) return;
  std::weak_ptr<DeviceSource> weakSelf = weak_from_this();
  auto stream = sinkStream->stream;
  // Holds the stream but only a weak reference to this object, so a pending request does not keep
  // the device source alive.
  stream->consumeSampleBuffer(client, [weakSelf, client, stream](Result<cmio::ConsumedSample> consumed) {
    auto self = weakSelf.lock();
    if (!self) return;
    // A failed consume, or one that brings no picture, is tried again a little later.
    const media::SampleBufferRef sampleBuffer = consumed ? consumed->sampleBuffer : nullptr;
    if (sampleBuffer && sampleBuffer->imageBuffer) {
      media::Frame previous;
      {
        std::lock_guard lock(self->stateLock);
        // A frame that arrives after its writer stopped, or was replaced, is not shown.
        if (!self->sinkRunning || self->sinkClient != client) return;
        previous = std::move(self->latestBuffer);
        self->latestBuffer = sampleBuffer->imageBuffer;
      }
      const media::MediaTime now = media::hostTimeNow();
      // Reported as soon as the picture is held, without waiting for a tick to send it; a picture
      // replaced before the next tick is reported too.
      stream->notifyScheduledOutputChanged({consumed->sequenceNumber, media::hostTimeNanoseconds(now)});
      self->consumeNext(client);
      return;
    }
    // Here the reference is strong, so the object lives at least until the retry has run. The held
    // picture stays in place meanwhile and goes on being sent.
    self->timerQueue->asyncAfter(kConsumeRetryDelay, [self, client] { self->consumeNext(client); });
  });
}

// ---- observation ----

int64_t DeviceSource::sourceClientCount() const {
  std::lock_guard lock(stateLock);
  return sourceClients;
}

bool DeviceSource::isSinkRunning() const {
  std::lock_guard lock(stateLock);
  return sinkRunning;
}

bool DeviceSource::hasTimer() const {
  std::lock_guard lock(stateLock);
  return timer != nullptr && !timer->isCancelled();
}

// Null when no writer's picture is held, even while ticks are sending the placeholder.
media::Frame DeviceSource::heldFrame() const {
  std::lock_guard lock(stateLock);
  return latestBuffer;
}

}  // namespace tamberlo::extension
