/*
 * Checks and holds a stream's identity and passes its sample buffers, consume requests and output
 * notices to the camera service under the stream's object id. Until attach supplies the service
 * and id, or once the service is gone, buffers and notices are dropped without an error, while a
 * consume is answered with NotRunning. The mutex guards the service, the id and the fallback
 * queue, and is released before the service is called.
 */
#include "platform/cmio/server/extension_stream.h"

#include <cctype>

#include "platform/cmio/server/camera_service.h"
#include "platform/dispatch/dispatch_queue.h"

namespace tamberlo::cmio {

bool isUUIDString(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Dashes split the 36 characters into groups of 8, 4, 4, 4 and 12 hex digits, which puts them
    // at indexes 8, 13, 18 and 23. Version and variant digits are not checked.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // std::isxdigit is undefined for negative values, which a plain char can hold, hence the cast.
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

ExtensionStream::ExtensionStream(std::string localizedName, std::string streamID, StreamDirection direction,
                                 StreamClockType clockType, std::weak_ptr<ExtensionStreamSource> source)
    : localizedName_(std::move(localizedName)),
      streamID_(std::move(streamID)),
      direction_(direction),
      clockType_(clockType),
      source_(std::move(source)) {}

Result<std::shared_ptr<ExtensionStream>> ExtensionStream::make(std::string localizedName, std::string streamID,
                                                               StreamDirection direction, StreamClockType clockType,
                                                               std::weak_ptr<ExtensionStreamSource> source) {
  if (!isUUIDString(streamID)) return statusError(ServiceStatus::NoSuchStream, "the stream identifier is not a UUID");
  return std::shared_ptr<ExtensionStream>(
      new ExtensionStream(std::move(localizedName), std::move(streamID), direction, clockType, std::move(source)));
}

ExtensionStream::~ExtensionStream() { destroyQueueSafely(std::move(unservedQueue_)); }

ObjectID ExtensionStream::objectID() const {
  std::lock_guard lock(mutex_);
  return objectID_;
}

void ExtensionStream::attach(const std::shared_ptr<CameraService>& service, ObjectID id) {
  std::lock_guard lock(mutex_);
  service_ = service;
  objectID_ = id;
}

bool ExtensionStream::isAttached() const {
  std::lock_guard lock(mutex_);
  return objectID_ != kObjectUnknown;
}

std::shared_ptr<CameraService> ExtensionStream::service() const {
  std::lock_guard lock(mutex_);
  return service_.lock();
}

void ExtensionStream::sendSampleBuffer(const media::SampleBufferRef& sampleBuffer, uint32_t discontinuity,
                                       uint64_t hostTimeInNanoseconds) {
  // The local shared pointer keeps the service alive for the length of the call.
  if (auto service = this->service()) service->sendSampleBuffer(objectID(), sampleBuffer, discontinuity, hostTimeInNanoseconds);
}

void ExtensionStream::consumeSampleBuffer(const ExtensionClientRef& client, ConsumeCompletion completion) {
  if (!completion) return;
  if (auto service = this->service()) return service->consumeSampleBuffer(objectID(), client, std::move(completion));
  // Not served yet: there is nobody to consume from. Completed off the caller's stack, as always.
  std::shared_ptr<dispatch::DispatchQueue> queue;
  {
    std::lock_guard lock(mutex_);
    // Created by the first consume that finds no service, then reused.
    if (!unservedQueue_) unservedQueue_ = std::make_shared<dispatch::DispatchQueue>("tamberlo.unserv");
    queue = unservedQueue_;
  }
  // A completion that consumes again from inside itself queues another block here and does not
  // recurse.
  queue->async([completion = std::move(completion)] {
    completion(statusError(ServiceStatus::NotRunning, "the stream is not served"));
  });
}

void ExtensionStream::notifyScheduledOutputChanged(const ScheduledOutput& output) {
  if (auto service = this->service()) service->notifyScheduledOutputChanged(objectID(), output);
}

}  // namespace tamberlo::cmio
