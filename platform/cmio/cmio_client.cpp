/*
 * Answers an application's property, stream and queue calls by passing them to the camera service
 * over one connection shared by the process. The connection is opened by the first call that needs
 * it and replaced by a later call once it has closed. Samples go out through a queue, on the
 * connection that queue was made on, while notes from the service come back on the reader thread
 * and update state shared with the queue. A queue's fill level is therefore a local count: up for
 * a send, down for a note.
 */
#include "platform/cmio/cmio_client.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/cmio/service_connection.h"

namespace tamberlo::cmio {

// Owned by its SimpleQueue and written from the reader thread by deliverNote(), hence the atomics.
struct SimpleQueue::State {
  ObjectID stream = 0;
  std::atomic<int32_t> count{0};
  std::atomic<uint64_t> scheduledSequence{0};
  std::atomic<uint64_t> scheduledHostTime{0};
  std::atomic<uint64_t> dequeueHostTime{0};
  // Nothing here clears this again: a displaced queue stays lost, and the caller needs a new one.
  std::atomic<bool> displaced{false};
  std::function<void(ObjectID)> queueAltered;
};

namespace {

// The process's one connection and the queues made on it. The mutex is never held across a
// request, because the reader thread takes it to deliver notes while a request waits.
struct ApplicationState {
  std::mutex mutex;
  std::shared_ptr<ServiceConnection> connection;
  std::vector<std::weak_ptr<SimpleQueue::State>> queues;
};

ApplicationState& state() {
  // Never destroyed, so a reader thread still running at process exit finds a live mutex.
  static ApplicationState* instance = new ApplicationState();
  return *instance;
}

void deliverNote(wire::Type type, const wire::SequenceNote& note) {
  // Strong references are gathered under the lock and used after its release, so a queueAltered
  // callback that takes the same mutex does not deadlock, and a queue dropped meanwhile keeps its
  // state until the note is handled.
  std::vector<std::shared_ptr<SimpleQueue::State>> targets;
  {
    std::lock_guard lock(state().mutex);
    for (const auto& weak : state().queues)
      if (auto queue = weak.lock(); queue && queue->stream == note.streamID) targets.push_back(queue);
  }
  for (const auto& queue : targets) {
    if (type == wire::Type::Dequeued) {
      queue->dequeueHostTime = note.hostTimeNs;
      int32_t current = queue->count.load();
      // Takes one off but stops at zero: with a count of 1, two notes leave 0, not -1. A failed
      // exchange reloads current, so the test runs on the fresh value.
      while (current > 0 && !queue->count.compare_exchange_weak(current, current - 1)) {
      }
      if (queue->queueAltered) queue->queueAltered(note.streamID);
    } else if (type == wire::Type::QueueTaken) {
      queue->displaced = true;
    } else {
      queue->scheduledSequence = note.sequence;
      queue->scheduledHostTime = note.hostTimeNs;
    }
  }
}

// The live connection, made when there is none; nullptr when no service answers.
std::shared_ptr<ServiceConnection> connection() {
  std::lock_guard lock(state().mutex);
  auto& current = state().connection;
  // A closed connection is replaced here, but queues made on it keep their own reference to it and
  // go on reporting kHardwareNotRunningError.
  if (current && current->isOpen()) return current;
  std::string error;
  current = ServiceConnection::open(wire::Role::Application, "", &error);
  if (current) current->setNoteHandler(deliverNote);
  return current;
}

// Reads a property's whole value.
OSStatus readValue(ObjectID object, const PropertyAddress& address, wire::ValueType* type, std::string* value) {
  auto service = connection();
  if (!service) {
    // Without a service the system object still has a device list, an empty one, so an application
    // sees no cameras instead of an error; other objects and properties fail.
    if (object != kSystemObject) return kHardwareBadObjectError;
    if (address.selector != kPropertyDevices || address.scope != kPropertyScopeGlobal) return kHardwareUnknownPropertyError;
    *type = wire::ValueType::Bytes;
    value->clear();
    return kNoError;
  }
  return service->getProperty(object, address, type, value);
}

}  // namespace

// A string counts as the size of the StringRef handle, not of its text. The whole value is fetched
// just to measure it, and it may have changed by the time the data is read.
OSStatus objectGetPropertyDataSize(ObjectID object, const PropertyAddress& address, uint32_t* dataSize) {
  if (!dataSize) return kHardwareIllegalOperationError;
  wire::ValueType type;
  std::string value;
  const OSStatus status = readValue(object, address, &type, &value);
  if (status != kNoError) return status;
  *dataSize = type == wire::ValueType::String ? sizeof(StringRef) : static_cast<uint32_t>(value.size());
  return kNoError;
}

OSStatus objectGetPropertyData(ObjectID object, const PropertyAddress& address, uint32_t dataSize, uint32_t* dataUsed,
                               void* data) {
  if (!dataUsed || (!data && dataSize > 0)) return kHardwareIllegalOperationError;
  wire::ValueType type;
  std::string value;
  const OSStatus status = readValue(object, address, &type, &value);
  if (status != kNoError) return status;
  if (type == wire::ValueType::String) {
    // The handle is assigned, so data must point at a constructed StringRef. A string is handed
    // over whole or not at all.
    if (dataSize < sizeof(StringRef)) return kHardwareBadPropertySizeError;
    *static_cast<StringRef*>(data) = std::make_shared<const std::string>(std::move(value));
    *dataUsed = sizeof(StringRef);
    return kNoError;
  }
  // Other values are cut to fit and still succeed: a 12-byte value read into 8 bytes copies 8 and
  // reports 8.
  const uint32_t used = std::min<uint32_t>(dataSize, static_cast<uint32_t>(value.size()));
  if (used) std::memcpy(data, value.data(), used);
  *dataUsed = used;
  return kNoError;
}

OSStatus streamCopyBufferQueue(ObjectID stream, std::function<void(ObjectID)> queueAltered, SimpleQueueRef* queue) {
  if (!queue) return kHardwareIllegalOperationError;
  auto service = connection();
  if (!service) return kHardwareBadObjectError;
  uint32_t capacity = 0;
  const OSStatus status = service->copyBufferQueue(stream, &capacity);
  if (status != kNoError) return status;
  auto queueState = std::make_shared<SimpleQueue::State>();
  queueState->stream = stream;
  queueState->queueAltered = std::move(queueAltered);
  {
    std::lock_guard lock(state().mutex);
    // The list holds weak references, so dropping a queue ends its notes; the expired entries are
    // swept out whenever a new queue is made.
    std::erase_if(state().queues, [](const auto& weak) { return weak.expired(); });
    state().queues.push_back(queueState);
  }
  *queue = std::make_shared<SimpleQueue>(service, queueState, static_cast<int32_t>(capacity));
  return kNoError;
}

OSStatus deviceStartStream(ObjectID device, ObjectID stream) {
  auto service = connection();
  return service ? service->startStream(device, stream) : kHardwareBadObjectError;
}

OSStatus deviceStopStream(ObjectID device, ObjectID stream) {
  auto service = connection();
  return service ? service->stopStream(device, stream) : kHardwareBadObjectError;
}

void resetApplicationConnection() {
  std::shared_ptr<ServiceConnection> old;
  {
    std::lock_guard lock(state().mutex);
    old = std::move(state().connection);
  }
  // Closed after the lock is released, because the reader thread takes that mutex to deliver notes
  // and a close that waited for it would deadlock.
  if (old) old->close();
}

SimpleQueue::SimpleQueue(std::shared_ptr<ServiceConnection> connection, std::shared_ptr<State> state, int32_t capacity)
    : connection_(std::move(connection)), state_(std::move(state)), capacity_(capacity) {}

SimpleQueue::~SimpleQueue() = default;

int32_t SimpleQueue::count() const { return state_->count.load(); }
uint64_t SimpleQueue::lastScheduledSequence() const { return state_->scheduledSequence.load(); }
uint64_t SimpleQueue::lastScheduledHostTime() const { return state_->scheduledHostTime.load(); }
uint64_t SimpleQueue::lastDequeueHostTime() const { return state_->dequeueHostTime.load(); }

OSStatus SimpleQueue::lostReason() const {
  if (!connection_->isOpen()) return kHardwareNotRunningError;
  if (state_->displaced.load()) return kDevicePermissionsError;
  return kNoError;
}

OSStatus SimpleQueue::enqueue(const media::SampleBufferRef& sampleBuffer) {
  if (!sampleBuffer) return kSimpleQueueParameterError;
  if (const OSStatus lost = lostReason(); lost != kNoError) return lost;
  if (state_->count.load() >= capacity_) return kSimpleQueueQueueIsFull;
  // Refusals above use up no number, but a send that is dropped below does, which leaves a gap in
  // the sequence.
  const uint64_t sequence = ++sequence_;
  // Counted before it is sent: the extension's note that it took the buffer can come back first.
  ++state_->count;
  const auto outcome = connection_->sendFrame({state_->stream, sequence, 0, 0}, *sampleBuffer);
  if (outcome == PeerChannel::SendOutcome::Sent) return kNoError;
  // Nothing was sent, so no note will come to take this one off the count.
  --state_->count;
  return outcome == PeerChannel::SendOutcome::Dropped ? kSimpleQueueQueueIsFull : kHardwareNotRunningError;
}

}  // namespace tamberlo::cmio
