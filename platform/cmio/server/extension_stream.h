// A stream of the extension's device, as the camera service publishes it.
//
// Made with a localized name, a stream UUID, a direction and a clock type; its source answers
// for it. sendSampleBuffer / consumeSampleBuffer / notifyScheduledOutputChanged may be called
// from any thread and never block on clients: they hand the work to the service loop.
// Before the stream's provider serves, sends are dropped and consumes complete with an error.
// Failures: make() fails with ServiceStatus::NoSuchStream for an identifier that is not a UUID; a
// consume's failure is described with ConsumeCompletion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cmio/wire/cmio_types.h"
#include "platform/cmio/server/extension_sources.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::dispatch {
class DispatchQueue;
}

namespace tamberlo::cmio {

class CameraService;

enum class StreamDirection : uint32_t { Source = 0, Sink = 1 };
// The clock a stream's times are taken from: the host clock, since every frame here carries host
// time. Local to the extension; it is not on the wire.
enum class StreamClockType : uint32_t { HostTime = 0 };
enum StreamDiscontinuityFlags : uint32_t { kDiscontinuityNone = 0 };

struct ScheduledOutput {
  uint64_t sequenceNumber = 0;
  uint64_t hostTimeInNanoseconds = 0;
};

// What a consume took from an input stream's queue.
struct ConsumedSample {
  media::SampleBufferRef sampleBuffer;
  uint64_t sequenceNumber = 0;
  uint32_t discontinuity = kDiscontinuityNone;
};
// Called exactly once per consume, on the service's source queue. It fails when there is nothing
// to consume from, with a status code and words: ServiceStatus::NotRunning when the service does
// not run (or the stream is not served) or the client stopped the stream, ServiceStatus::NoSuchObject
// when the client is not connected (or disconnected meanwhile), ServiceStatus::NotAllowed
// when it holds no buffer queue, ServiceStatus::QueueFull when too many consumes wait already,
// ServiceStatus::TakenOver when another program took the input stream over.
using ConsumeCompletion = std::function<void(Result<ConsumedSample> consumed)>;

class ExtensionStream : public std::enable_shared_from_this<ExtensionStream> {
 public:
  static Result<std::shared_ptr<ExtensionStream>> make(std::string localizedName, std::string streamID,
                                               StreamDirection direction, StreamClockType clockType,
                                               std::weak_ptr<ExtensionStreamSource> source);
  ~ExtensionStream();

  const std::string& localizedName() const { return localizedName_; }
  const std::string& streamID() const { return streamID_; }
  StreamDirection direction() const { return direction_; }
  StreamClockType clockType() const { return clockType_; }
  std::shared_ptr<ExtensionStreamSource> source() const { return source_.lock(); }
  // The id applications use for it; kObjectUnknown until its device is added to a provider.
  ObjectID objectID() const;

  // Delivers to every client that has started the stream (an output stream's frames).
  void sendSampleBuffer(const media::SampleBufferRef& sampleBuffer, uint32_t discontinuity,
                        uint64_t hostTimeInNanoseconds);
  // Takes the next buffer the client enqueued into this (input) stream's queue; the completion
  // comes when one is there, or with an error when the client is gone or has no queue.
  void consumeSampleBuffer(const ExtensionClientRef& client, ConsumeCompletion completion);
  void notifyScheduledOutputChanged(const ScheduledOutput& output);

  // Service bookkeeping.
  void attach(const std::shared_ptr<CameraService>& service, ObjectID id);
  bool isAttached() const;

 private:
  ExtensionStream(std::string localizedName, std::string streamID, StreamDirection direction,
                  StreamClockType clockType, std::weak_ptr<ExtensionStreamSource> source);
  std::shared_ptr<CameraService> service() const;

  const std::string localizedName_;
  const std::string streamID_;
  const StreamDirection direction_;
  const StreamClockType clockType_;
  const std::weak_ptr<ExtensionStreamSource> source_;
  mutable std::mutex mutex_;
  // guarded by mutex_
  std::weak_ptr<CameraService> service_;
  ObjectID objectID_ = kObjectUnknown;
  // Completes consumes while the stream is not served, off the caller's stack. Made on first
  // use; its thread is joined when the stream is destroyed.
  std::shared_ptr<dispatch::DispatchQueue> unservedQueue_;
};

bool isUUIDString(const std::string& text);

}  // namespace tamberlo::cmio
