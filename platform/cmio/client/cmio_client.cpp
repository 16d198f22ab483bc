#include "platform/cmio/client/cmio_client.h"

#include <mutex>
#include <vector>

#include "platform/cmio/client/service_connection.h"

namespace tamberlo::cmio {

struct SimpleQueue::State {
  ObjectID stream = 0;
  std::atomic<int32_t> count{0};
  std::atomic<uint64_t> scheduledSequence{0};
  std::atomic<uint64_t> scheduledHostTime{0};
  std::atomic<uint64_t> dequeueHostTime{0};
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
  std::string problem;  // why the last attempt to connect failed; empty after a success
  uint32_t refusal = 0;  // the service's reason when it refused that attempt (wire::RefusalReason)
};

ApplicationState& state() {
  static ApplicationState* instance = new ApplicationState();
  return *instance;
}

void deliverNote(wire::Type type, const wire::SequenceNote& note) {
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
// The greeting is a round trip that a stopped service can hold up for seconds, so it runs
// without the lock: another thread that only needs the live connection, or a reader thread
// delivering a note, never waits behind it. Two threads that both find none may both open one;
// the first to come back keeps its own and the other's is closed.
std::shared_ptr<ServiceConnection> connection() {
  {
    std::lock_guard lock(state().mutex);
    if (state().connection && state().connection->isOpen()) return state().connection;
  }
  uint32_t refusal = 0;
  auto opened = ServiceConnection::open(wire::Role::Application, "", &refusal);
  if (opened) (*opened)->setNoteHandler(deliverNote);
  std::shared_ptr<ServiceConnection> spare;
  std::shared_ptr<ServiceConnection> result;
  {
    std::lock_guard lock(state().mutex);
    auto& current = state().connection;
    if (current && current->isOpen()) {
      if (opened) spare = std::move(*opened);
    } else {
      spare = std::move(current);
      current = opened ? std::move(*opened) : nullptr;
      state().problem = opened ? std::string() : opened.error().message;
      state().refusal = opened ? 0 : refusal;
    }
    result = current;
  }
  // Closed and joined outside the lock: its reader thread may be delivering a note.
  spare.reset();
  return result;
}

}  // namespace

Result<PropertyValue> readProperty(ObjectID object, const PropertyAddress& address) {
  auto service = connection();
  if (!service) {
    if (object != kSystemObject) return statusError(ServiceStatus::NoSuchObject);
    if (address.selector != kPropertyDevices || address.scope != kPropertyScopeGlobal)
      return statusError(ServiceStatus::UnknownProperty);
    return PropertyValue{};
  }
  auto value = service->getProperty(object, address);
  if (!value) return std::move(value).error();
  return PropertyValue{value->type == wire::ValueType::String, std::move(value->bytes)};
}

Result<SimpleQueueRef> streamCopyBufferQueue(ObjectID stream, std::function<void(ObjectID)> queueAltered) {
  auto service = connection();
  if (!service) return statusError(ServiceStatus::NoSuchObject);
  const auto capacity = service->copyBufferQueue(stream);
  if (!capacity) return capacity.error();
  auto queueState = std::make_shared<SimpleQueue::State>();
  queueState->stream = stream;
  queueState->queueAltered = std::move(queueAltered);
  {
    std::lock_guard lock(state().mutex);
    std::erase_if(state().queues, [](const auto& weak) { return weak.expired(); });
    state().queues.push_back(queueState);
  }
  return std::make_shared<SimpleQueue>(service, queueState, static_cast<int32_t>(*capacity));
}

Result<void> deviceStartStream(ObjectID device, ObjectID stream) {
  auto service = connection();
  if (!service) return statusError(ServiceStatus::NoSuchObject);
  return service->startStream(device, stream);
}

Result<void> deviceStopStream(ObjectID device, ObjectID stream) {
  auto service = connection();
  if (!service) return statusError(ServiceStatus::NoSuchObject);
  return service->stopStream(device, stream);
}

std::string lastConnectionProblem() {
  std::lock_guard lock(state().mutex);
  return state().problem;
}

uint32_t lastRefusalReason() {
  std::lock_guard lock(state().mutex);
  return state().refusal;
}

void resetApplicationConnection() {
  std::shared_ptr<ServiceConnection> old;
  {
    std::lock_guard lock(state().mutex);
    old = std::move(state().connection);
  }
  if (old) old->close();
}

SimpleQueue::SimpleQueue(std::shared_ptr<ServiceConnection> connection, std::shared_ptr<State> state, int32_t capacity)
    : connection_(std::move(connection)), state_(std::move(state)), capacity_(capacity) {}

SimpleQueue::~SimpleQueue() = default;

int32_t SimpleQueue::count() const { return state_->count.load(); }
uint64_t SimpleQueue::lastScheduledSequence() const { return state_->scheduledSequence.load(); }
uint64_t SimpleQueue::lastScheduledHostTime() const { return state_->scheduledHostTime.load(); }
uint64_t SimpleQueue::lastDequeueHostTime() const { return state_->dequeueHostTime.load(); }

Result<void> SimpleQueue::usable() const {
  if (!connection_->isOpen()) return statusError(ServiceStatus::NotRunning);
  if (state_->displaced.load()) return statusError(ServiceStatus::TakenOver);
  return {};
}

Result<void> SimpleQueue::enqueue(const media::SampleBufferRef& sampleBuffer) {
  if (!sampleBuffer) return statusError(ServiceStatus::NothingToSend);
  if (auto ready = usable(); !ready) return ready;
  if (state_->count.load() >= capacity_) return statusError(ServiceStatus::QueueFull);
  const uint64_t sequence = ++sequence_;
  // Counted before it is sent: the extension's note that it took the buffer can come back first.
  ++state_->count;
  const auto outcome = connection_->sendFrame({state_->stream, sequence, 0, 0}, *sampleBuffer);
  if (outcome && *outcome == PeerChannel::SendOutcome::Sent) return {};
  --state_->count;
  return outcome ? statusError(ServiceStatus::QueueFull) : outcome.error();
}

}  // namespace tamberlo::cmio
