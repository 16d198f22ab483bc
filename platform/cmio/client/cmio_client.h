// The application side of the camera service: reading the properties of the objects it
// publishes, writing an input stream's buffer queue, and starting and stopping a stream.
//
// Every object is a number and every property an address. A property is read whole, in one
// round trip: the typed readers in object_search.h (readObjectList, readStringProperty,
// readUInt32Property, readDoubleProperty, readFormatDescription) are the way to read one;
// readProperty below is the one they share, for a caller that needs the status of a read.
//
// Objects: the system object (kSystemObject, 1) lists the devices in 'dev#'. A device has
// 'uid ' (its UUID, a string), 'lnam' (name), 'lmak' (manufacturer), 'muid' (model), 'tran'
// (transport type, uint32) and 'stm#' (its streams in order). A stream has 'uid ', 'lnam',
// 'sdir' (uint32: 0 for an input stream, which the application writes; 1 for an output stream),
// 'pft ' (FormatDescriptionData) and 'nfrt' (frames per second, double). Every address uses
// scope kPropertyScopeGlobal and element 0.
//
// Connection: the calls share one connection per process to the service found in the
// rendezvous folder (rendezvous.h); it is made on first use and made again after the service
// went away. With no service running, the system object lists no devices (an empty value) and
// every other object is NoSuchObject.
//
// Failures: an Error made by statusError (cmio_types.h): its code is a ServiceStatus, its message
// the status in words. NoSuchObject for an unknown object; UnknownProperty for a selector the
// object does not have; NotRunning when the service cannot be reached; NotAllowed when a start
// is not authorized.
//
// Threads: every call may come from any thread; calls block for at most a few seconds (a round
// trip to the service, normally well under a millisecond), so a thread that must stay responsive
// (a window's) makes them from a worker. No process-wide lock is held across a round trip: a
// greeting that hangs holds up only the thread that asked for the connection, and requests from
// several threads on the one connection are in flight together. The queue-altered callback runs
// on the connection's reader thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/cmio/wire/cmio_types.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::cmio {

class ServiceConnection;

// A property's value as the service answered it.
struct PropertyValue {
  bool isString = false;  // a string property ('uid ', 'lnam' …): `bytes` is the text
  std::string bytes;      // else the value's bytes (ObjectIDs, a uint32, a double, FormatDescriptionData)
};
Result<PropertyValue> readProperty(ObjectID object, const PropertyAddress& address);

// The buffer queue of an input stream: what is enqueued reaches the
// extension's consume requests in order, each with a sequence number. The capacity is the
// stream's declared sink buffer queue size; count is the number of buffers enqueued and not yet
// taken by the extension. Holding the queue holds the connection it was made on: if the service
// goes away, enqueue fails with ServiceStatus::NotRunning until a new queue is copied. The input
// stream has one writer, the process that copied its queue last: a queue copied earlier by
// another process is displaced, and its enqueue fails with ServiceStatus::TakenOver.
class SimpleQueue {
 public:
  int32_t count() const;
  int32_t capacity() const { return capacity_; }
  // Never waits. Success: the buffer is on its way (the queue keeps a reference to its frame
  // until the extension lets go of it). Fails with ServiceStatus::QueueFull when count reached
  // capacity or the extension cannot take more now; ServiceStatus::NothingToSend for no buffer;
  // ServiceStatus::NotRunning when the service is gone; ServiceStatus::TakenOver when another
  // program took the input stream over.
  Result<void> enqueue(const media::SampleBufferRef& sampleBuffer);
  // Success while the queue can take buffers; else why it no longer can
  // (ServiceStatus::NotRunning or ServiceStatus::TakenOver, as enqueue would say).
  Result<void> usable() const;

  // The sequence number and host time (ns) of the extension's last scheduled-output note.
  uint64_t lastScheduledSequence() const;
  uint64_t lastScheduledHostTime() const;
  // The host time (ns) at which the extension last took a buffer from the queue; 0 before.
  uint64_t lastDequeueHostTime() const;

  // Counters shared with the connection's reader thread, which updates them from the
  // extension's notes.
  struct State;
  SimpleQueue(std::shared_ptr<ServiceConnection> connection, std::shared_ptr<State> state, int32_t capacity);
  ~SimpleQueue();
  SimpleQueue(const SimpleQueue&) = delete;
  SimpleQueue& operator=(const SimpleQueue&) = delete;

 private:
  std::shared_ptr<ServiceConnection> connection_;
  std::shared_ptr<State> state_;
  const int32_t capacity_;
  std::atomic<uint64_t> sequence_{0};
};
using SimpleQueueRef = std::shared_ptr<SimpleQueue>;

// Takes the input stream's buffer queue, which makes this process the stream's one writer.
// queueAltered (may be empty) is called after the extension took a buffer from it.
// ServiceStatus::NoSuchStream for a stream that is not an input stream.
Result<SimpleQueueRef> streamCopyBufferQueue(ObjectID stream, std::function<void(ObjectID stream)> queueAltered);

// Starts or stops one stream of a device, on this process's connection. A process stops only
// what it started itself; when it goes away, the service stops what it had started.
Result<void> deviceStartStream(ObjectID device, ObjectID stream);
Result<void> deviceStopStream(ObjectID device, ObjectID stream);

// Why the last attempt of these calls to reach the service failed, in words ("the camera service
// refused the connection: …", or why its socket could not be reached); empty once one succeeded.
std::string lastConnectionProblem();

// The service's reason (a wire::RefusalReason) when it refused the last attempt to connect; 0
// when it did not refuse (no service, or a connection made).
uint32_t lastRefusalReason();

// Drops this process's connection, so the next call connects again (after the environment's
// rendezvous folder changed, or to forget a service that went away).
void resetApplicationConnection();

}  // namespace tamberlo::cmio
