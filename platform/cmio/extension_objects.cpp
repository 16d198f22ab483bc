// ExtensionProvider, ExtensionDevice and ExtensionStream: the published objects, thin shells
// around the camera service that carries them.
#include <cctype>

#include "platform/cmio/camera_service.h"
#include "platform/cmio/extension_device.h"
#include "platform/cmio/extension_provider.h"
#include "platform/cmio/extension_stream.h"

namespace tamberlo::cmio {

// Accepts just the 8-4-4-4-12 form, 36 characters with hex digits in either case. Braces, spaces
// or missing dashes make it false, and so does an empty string.
bool isUUIDString(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Eight digits fill 0 to 7, so the first dash sits at 8; groups of four then put the next ones
    // at 13, 18 and 23, leaving 24 to 35 for the last twelve digits.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters: isxdigit is undefined for a negative value, which a plain char can hold
    // for a byte above 0x7F.
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

namespace {
// Folds both sides to upper case before comparing, so an identifier ending in "ab" clashes with
// the same one ending in "AB". Strings of different length are unequal at once.
bool sameUUID(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
// Callers may pass null when they don't want the words; the false they get back still tells them
// of the refusal.
void setError(Error* error, std::string text) {
  if (error) error->localizedDescription = std::move(text);
}
}  // namespace

// ---- ExtensionStream ----

ExtensionStream::ExtensionStream(std::string localizedName, std::string streamID, StreamDirection direction,
                                 StreamClockType clockType, std::weak_ptr<ExtensionStreamSource> source)
    : localizedName_(std::move(localizedName)),
      streamID_(std::move(streamID)),
      direction_(direction),
      clockType_(clockType),
      source_(std::move(source)) {}

std::shared_ptr<ExtensionStream> ExtensionStream::make(std::string localizedName, std::string streamID,
                                                       StreamDirection direction, StreamClockType clockType,
                                                       std::weak_ptr<ExtensionStreamSource> source) {
  // Null is the sole sign of a bad identifier here, so callers must test the result before using
  // it.
  if (!isUUIDString(streamID)) return nullptr;
  return std::shared_ptr<ExtensionStream>(
      new ExtensionStream(std::move(localizedName), std::move(streamID), direction, clockType, std::move(source)));
}

ObjectID ExtensionStream::objectID() const {
  std::lock_guard lock(mutex_);
  return objectID_;
}

// Service and id are set under one lock, so a reader holding the mutex never sees one without the
// other.
void ExtensionStream::attach(const std::shared_ptr<CameraService>& service, ObjectID id) {
  std::lock_guard lock(mutex_);
  service_ = service;
  objectID_ = id;
}

bool ExtensionStream::isAttached() const {
  std::lock_guard lock(mutex_);
  return objectID_ != kObjectUnknown;
}

// Gives the caller a strong reference, which keeps the service alive for the length of its call.
// Null before attach and once the service is gone. The mutex is free again on return, so the
// service is not called under it.
std::shared_ptr<CameraService> ExtensionStream::service() const {
  std::lock_guard lock(mutex_);
  return service_.lock();
}

void ExtensionStream::sendSampleBuffer(const media::SampleBufferRef& sampleBuffer, uint32_t discontinuity,
                                       uint64_t hostTimeInNanoseconds) {
  // Without a service the sample is dropped silently; a source may send before it is served.
  if (auto service = this->service()) service->sendSampleBuffer(objectID(), sampleBuffer, discontinuity, hostTimeInNanoseconds);
}

void ExtensionStream::consumeSampleBuffer(const ExtensionClientRef& client, ConsumeCompletion completion) {
  // With no one to receive the sample, nothing is taken from the client.
  if (!completion) return;
  // Once served, the service owns the completion and the code below must not run, since the
  // completion has been moved from.
  if (auto service = this->service()) return service->consumeSampleBuffer(objectID(), client, std::move(completion));
  // Not served yet: there is nobody to consume from. Completed off the caller's stack, as always.
  std::thread([completion = std::move(completion)] {
    // The lambda owns the completion and captures nothing of the stream, so the detached thread
    // may outlive it. The other arguments are empty fillers that go with the error.
    completion(nullptr, 0, 0, false, Error{"the stream is not served"});
  }).detach();
}

void ExtensionStream::notifyScheduledOutputChanged(const ScheduledOutput& output) {
  if (auto service = this->service()) service->notifyScheduledOutputChanged(objectID(), output);
}

// ---- ExtensionDevice ----

ExtensionDevice::ExtensionDevice(std::string localizedName, std::string deviceID,
                                 std::optional<std::string> legacyDeviceID, std::weak_ptr<ExtensionDeviceSource> source)
    : localizedName_(std::move(localizedName)),
      deviceID_(std::move(deviceID)),
      legacyDeviceID_(std::move(legacyDeviceID)),
      source_(std::move(source)) {}

std::shared_ptr<ExtensionDevice> ExtensionDevice::make(std::string localizedName, std::string deviceID,
                                                       std::optional<std::string> legacyDeviceID,
                                                       std::weak_ptr<ExtensionDeviceSource> source) {
  if (!isUUIDString(deviceID)) return nullptr;
  return std::shared_ptr<ExtensionDevice>(
      new ExtensionDevice(std::move(localizedName), std::move(deviceID), std::move(legacyDeviceID), std::move(source)));
}

// On refusal returns false, fills error if given, and leaves the list as it was. On success the
// stream is in the list, and also registered if the device already has a live service.
bool ExtensionDevice::addStream(const std::shared_ptr<ExtensionStream>& stream, Error* error) {
  if (!stream) {
    setError(error, "no stream to add");
    return false;
  }
  std::shared_ptr<CameraService> service;
  ObjectID deviceID;
  {
    // Held from the first check to the insertion, so that two threads adding the same identifier
    // cannot both pass the loop.
    std::lock_guard lock(mutex_);
    for (const auto& existing : streams_) {
      if (existing == stream) {
        setError(error, "the stream " + stream->streamID() + " was already added");
        return false;
      }
      if (sameUUID(existing->streamID(), stream->streamID())) {
        setError(error, "another stream already has the identifier " + stream->streamID());
        return false;
      }
    }
    // Takes the stream's mutex while the device's is held. Keep that order, device before stream,
    // wherever both are needed.
    if (stream->isAttached()) {
      setError(error, "the stream " + stream->streamID() + " belongs to another device");
      return false;
    }
    streams_.push_back(stream);
    // Service and id are copied together, so the registration below uses a matching pair after the
    // lock is gone.
    service = service_.lock();
    deviceID = objectID_;
  }
  // Null service: the device is not attached yet, and attach will register this stream from the
  // list.
  if (service) stream->attach(service, service->registerStream(deviceID, stream));
  return true;
}

std::vector<std::shared_ptr<ExtensionStream>> ExtensionDevice::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

ObjectID ExtensionDevice::objectID() const {
  std::lock_guard lock(mutex_);
  return objectID_;
}

bool ExtensionDevice::isAttached() const {
  std::lock_guard lock(mutex_);
  return objectID_ != kObjectUnknown;
}

void ExtensionDevice::attach(const std::shared_ptr<CameraService>& service, ObjectID id) {
  std::vector<std::shared_ptr<ExtensionStream>> streams;
  {
    std::lock_guard lock(mutex_);
    service_ = service;
    objectID_ = id;
    // A copy, so the loop below can call the service and the streams unlocked while other threads
    // go on adding. A stream added after this point finds service_ set and registers itself in
    // addStream.
    streams = streams_;
  }
  for (const auto& stream : streams) stream->attach(service, service->registerStream(id, stream));
}

// ---- ExtensionProvider ----

ExtensionProvider::ExtensionProvider(std::weak_ptr<ExtensionProviderSource> source) : source_(std::move(source)) {}

std::shared_ptr<ExtensionProvider> ExtensionProvider::make(std::weak_ptr<ExtensionProviderSource> source,
                                                           std::shared_ptr<dispatch::DispatchQueue> clientQueue) {
  // The constructor is private, so make_shared cannot reach it. The source is copied here because
  // the service on the next line needs it too.
  std::shared_ptr<ExtensionProvider> provider(new ExtensionProvider(source));
  // Set before anyone else sees the provider; stopService, serviceFolder and addDevice use
  // service_ without a null check because of this.
  provider->service_ = std::make_shared<CameraService>(source, std::move(clientQueue));
  return provider;
}

ExtensionProvider::~ExtensionProvider() {
  // Stopped explicitly, as dropping this reference may not end the service: a stream in the middle
  // of a call can hold another.
  if (service_) service_->stop();
}

bool ExtensionProvider::startService(const std::shared_ptr<ExtensionProvider>& provider, Error* error) {
  // The default options leave the folder empty and allow a socket passed in by systemd.
  return startService(provider, ServiceOptions{}, error);
}

bool ExtensionProvider::startService(const std::shared_ptr<ExtensionProvider>& provider, const ServiceOptions& options,
                                     Error* error) {
  if (!provider) {
    setError(error, "no provider");
    return false;
  }
  return provider->service_->start(options, error);
}

void ExtensionProvider::stopService() { service_->stop(); }

std::string ExtensionProvider::serviceFolder() const { return service_->folder(); }

bool ExtensionProvider::addDevice(const std::shared_ptr<ExtensionDevice>& device, Error* error) {
  if (!device) {
    setError(error, "no device to add");
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    if (device->isAttached()) {
      setError(error, "the device " + device->deviceID() + " was already added");
      return false;
    }
    for (const auto& existing : devices_) {
      // Also catches the same device added twice at once: between its insertion and its attach it
      // has no id yet, but its own identifier is already in the list.
      if (sameUUID(existing->deviceID(), device->deviceID())) {
        setError(error, "another device already has the identifier " + device->deviceID());
        return false;
      }
    }
    devices_.push_back(device);
  }
  // Done after the lock is released. registerDevice yields the device's id first, and attach then
  // needs it to register the streams beneath it.
  device->attach(service_, service_->registerDevice(device));
  return true;
}

std::vector<std::shared_ptr<ExtensionDevice>> ExtensionProvider::devices() const {
  // The caller gets a copy of the list; devices added later do not appear in it, though the
  // devices themselves are shared.
  std::lock_guard lock(mutex_);
  return devices_;
}

}  // namespace tamberlo::cmio
