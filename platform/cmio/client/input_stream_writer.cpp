#include "platform/cmio/client/input_stream_writer.h"

namespace tamberlo::cmio {

InputStreamWriter::~InputStreamWriter() { disconnect(); }

Result<void> InputStreamWriter::connect(const std::string& deviceUID, Progress* progress) {
  Progress local;
  Progress& found = progress ? *progress : local;
  found = Progress{};
  if (queue_) {
    found.device = device_;
    return {};
  }
  const auto device = findDeviceByUID(deviceUID);
  if (!device) return statusError(ServiceStatus::NoSuchDevice);
  found.device = *device;
  found.search = findInputStream(*device);
  if (!found.search.inputStream) {
    found.failedStep = Step::FindInputStream;
    return statusError(ServiceStatus::NoSuchStream);
  }
  const ObjectID stream = *found.search.inputStream;
  auto queue = streamCopyBufferQueue(stream, [](ObjectID) {});
  if (!queue) {
    found.failedStep = Step::CopyQueue;
    return std::move(queue).error();
  }
  if (auto started = deviceStartStream(*device, stream); !started) {
    found.failedStep = Step::StartStream;
    return started;  // the queue goes with `queue`
  }
  queue_ = std::move(*queue);
  device_ = *device;
  stream_ = stream;
  return {};
}

Result<void> InputStreamWriter::push(const media::Frame& frame, const media::VideoFormatDescription& description,
                                     media::MediaTime duration) {
  if (!queue_) return statusError(ServiceStatus::NotRunning);
  if (auto ready = queue_->usable(); !ready) return ready;
  // A full queue drops this push without waiting; the caller's frame goes out at a later one.
  if (queue_->count() >= queue_->capacity()) return statusError(ServiceStatus::QueueFull);
  const media::SampleTiming timing{duration, media::hostTimeNow(), media::MediaTime::invalid()};
  const Result<media::SampleBufferRef> made = media::makeReadySampleBuffer(frame, description, timing);
  if (!made) return statusError(ServiceStatus::NothingToSend);
  return queue_->enqueue(*made);
}

Result<void> InputStreamWriter::usable() const {
  return queue_ ? queue_->usable() : statusError(ServiceStatus::NotRunning);
}

void InputStreamWriter::disconnect() {
  // The stream is stopped only while it is still ours; whether the stop went through changes
  // nothing here, since the queue is let go either way.
  if (queue_ && queue_->usable()) static_cast<void>(deviceStopStream(device_, stream_));
  abandon();
}

void InputStreamWriter::abandon() { queue_.reset(); }

}  // namespace tamberlo::cmio
