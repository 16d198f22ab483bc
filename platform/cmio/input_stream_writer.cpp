/*
 * Feeds video frames into a camera device's input stream. Connecting finds the device and its
 * input stream, obtains the stream's queue and then starts the stream, and the outcome tells how
 * far that got. Holding a queue is what counts as being connected: pushing wraps each frame in a
 * sample buffer and puts it on that queue, and fails when there is none.
 */
#include "platform/cmio/input_stream_writer.h"

namespace tamberlo::cmio {

InputStreamWriter::~InputStreamWriter() { disconnect(); }

InputStreamWriter::Outcome InputStreamWriter::connect(const std::string& deviceUID) {
  Outcome outcome;
  // An existing queue is kept whatever deviceUID says, even if it has been lost; disconnect() or
  // abandon() must come first to connect anew.
  if (queue_) {
    outcome.step = Step::Connected;
    outcome.device = device_;
    return outcome;
  }
  const auto device = findDeviceByUID(deviceUID);
  if (!device) return outcome;
  outcome.device = *device;
  outcome.search = findInputStream(*device);
  if (!outcome.search.inputStream) {
    outcome.step = Step::NoInputStream;
    return outcome;
  }
  const ObjectID stream = *outcome.search.inputStream;
  SimpleQueueRef queue;
  // The callback does nothing because push() reads the queue's count instead.
  outcome.status = streamCopyBufferQueue(stream, [](ObjectID) {}, &queue);
  if (outcome.status != kNoError || !queue) {
    outcome.step = Step::QueueRefused;
    // Success without a queue becomes an error, so QueueRefused never carries kNoError.
    if (outcome.status == kNoError) outcome.status = kHardwareUnspecifiedError;
    return outcome;
  }
  outcome.status = deviceStartStream(*device, stream);
  if (outcome.status != kNoError) {
    outcome.step = Step::StartRefused;
    return outcome;  // the queue goes with `queue`
  }
  // Set only after both requests succeeded, so a failed connect() leaves the writer unconnected
  // and can be repeated.
  queue_ = std::move(queue);
  device_ = *device;
  stream_ = stream;
  outcome.step = Step::Connected;
  return outcome;
}

OSStatus InputStreamWriter::push(const media::Frame& frame, const media::VideoFormatDescription& description,
                                 media::MediaTime duration) {
  if (!queue_) return kHardwareNotRunningError;
  if (const OSStatus lost = queue_->lostReason(); lost != kNoError) return lost;
  // A full queue drops this push without waiting; the caller's frame goes out at a later one.
  if (queue_->count() >= queue_->capacity()) return kSimpleQueueQueueIsFull;
  const media::SampleTiming timing{duration, media::hostTimeNow(), media::MediaTime::invalid()};
  const Result<media::SampleBufferRef> made = media::makeReadySampleBuffer(frame, description, timing);
  if (!made) return kSimpleQueueParameterError;
  return queue_->enqueue(*made);
}

OSStatus InputStreamWriter::lostReason() const { return queue_ ? queue_->lostReason() : kHardwareNotRunningError; }

void InputStreamWriter::disconnect() {
  // A lost queue gets no stop request: after a closed connection, deviceStopStream() would open a
  // new one just to send it.
  if (queue_ && queue_->lostReason() == kNoError) deviceStopStream(device_, stream_);
  abandon();
}

// Sends no stop request. device_ and stream_ keep their old values, which are not used while
// queue_ is empty.
void InputStreamWriter::abandon() { queue_.reset(); }

std::string statusText(OSStatus status) {
  switch (status) {
    case kNoError: return "no error";
    case kHardwareNotRunningError: return "the camera service is not running";
    case kHardwareUnspecifiedError: return "the camera service failed";
    case kHardwareUnknownPropertyError: return "no such property";
    case kHardwareBadPropertySizeError: return "the property does not fit";
    case kHardwareIllegalOperationError: return "not allowed";
    case kHardwareBadObjectError: return "no such object";
    case kHardwareBadDeviceError: return "no such device";
    case kHardwareBadStreamError: return "no such stream";
    case kDevicePermissionsError: return "another program is feeding the camera";
    case kSimpleQueueParameterError: return "no sample to send";
    case kSimpleQueueQueueIsFull: return "the queue is full";
  }
  const std::string code = fourCCText(static_cast<uint32_t>(status));
  if (code.find('?') == std::string::npos) return "unknown error '" + code + "'";
  return "unknown error " + std::to_string(status);
}

}  // namespace tamberlo::cmio
