// The camera service's wire protocol: one message per SEQPACKET datagram, a fixed header and a
// fixed-size body per type, every number in the host's own byte order. That is enough because
// the socket is a local one: both ends run on the same machine, built for the same processor. A
// frame's memfd travels as SCM_RIGHTS the first time a buffer goes to a peer; after that the
// buffer is named by its id.
//
// Conversation:
//   peer → service  Hello(role)                      service → peer  HelloReply(status, version)
//   peer → service  PropertyRequest(object, address)  service → peer  PropertyReply(status, value)
//   peer → service  StartStream / StopStream          service → peer  StatusReply(status)
//   peer → service  CopyBufferQueue(stream)           service → peer  QueueReply(status, capacity)
//   either way      Frame(stream, buffer, timing, geometry [, fd])
//   receiver → sender  Release(buffer): one received Frame message is no longer used
//   sender → receiver  Forget(buffer): the id will not be named again; unmap it
//   service → writer   Dequeued(stream, sequence): one enqueued buffer left the input queue
//   service → writer   ScheduledOutput(stream, sequence, host time)
//   service → writer   QueueTaken(stream): another connection took the input stream's queue;
//                      this writer's frames for it are dropped from now on
//   service → peer     Refused(reason): the service will not serve this connection and closes it
//
// decode* functions never trust the datagram: they check the magic, version, type and exact size.
// A datagram that fails these checks gives an Error with the posix code EPROTO and words that say
// what was
// wrong with it, for the line that logs the peer's breach. Any thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/base/error.h"
#include "platform/cmio/wire/cmio_types.h"

namespace tamberlo::cmio::wire {

inline constexpr uint32_t kMagic = 0x43424D54;  // "TMBC" in memory
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kMaxMessageSize = 2048;
inline constexpr size_t kMaxPropertyValueSize = 1024;

enum class Type : uint16_t {
  Hello = 1,
  HelloReply = 2,
  PropertyRequest = 3,
  PropertyReply = 4,
  StartStream = 5,
  StopStream = 6,
  StatusReply = 7,
  CopyBufferQueue = 8,
  QueueReply = 9,
  Frame = 10,
  Release = 11,
  Forget = 12,
  Dequeued = 13,
  ScheduledOutput = 14,
  QueueTaken = 15,
  Refused = 16,
};
inline constexpr Type kLastType = Type::Refused;
const char* typeName(Type type);

enum class Role : uint32_t { Application = 1, StreamClient = 2 };

struct Header {
  uint32_t magic = kMagic;
  uint16_t version = kVersion;
  uint16_t type = 0;
  uint32_t size = 0;       // whole datagram
  uint32_t requestID = 0;  // echoed by replies; 0 for messages that need none
};
static_assert(sizeof(Header) == 16);

struct Hello {
  uint32_t role = 0;
  uint32_t reserved = 0;
};
struct HelloReply {
  int32_t status = 0;
  uint32_t version = kVersion;
};
struct PropertyRequest {
  uint32_t objectID = 0;
  uint32_t selector = 0;
  uint32_t scope = 0;
  uint32_t element = 0;
};
enum class ValueType : uint32_t { Bytes = 1, String = 2 };
// Followed by valueSize bytes (at most kMaxPropertyValueSize).
struct PropertyReply {
  int32_t status = 0;
  uint32_t valueType = 0;
  uint32_t valueSize = 0;
  uint32_t reserved = 0;
};
struct StreamRequest {
  uint32_t deviceID = 0;
  uint32_t streamID = 0;
};
struct StatusReply {
  int32_t status = 0;
  uint32_t reserved = 0;
};
struct QueueRequest {
  uint32_t streamID = 0;
  uint32_t reserved = 0;
};
struct QueueReply {
  int32_t status = 0;
  uint32_t capacity = 0;
};

enum FrameFlags : uint32_t {
  kFrameHasImage = 1,       // geometry and bufferID are meaningful
  kFrameHasDescriptor = 2,  // the memfd rides along as SCM_RIGHTS
};
struct Frame {
  uint32_t streamID = 0;
  uint32_t flags = 0;
  uint64_t bufferID = 0;
  uint64_t sequence = 0;
  int64_t ptsValue = 0;
  int32_t ptsTimescale = 0;
  uint32_t ptsFlags = 0;
  int64_t durationValue = 0;
  int32_t durationTimescale = 0;
  uint32_t durationFlags = 0;
  uint64_t hostTimeNs = 0;
  uint32_t discontinuity = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerRow = 0;
  uint32_t pixelFormat = 0;
  uint32_t reserved = 0;
};
struct BufferNote {  // Release and Forget
  uint64_t bufferID = 0;
};
struct SequenceNote {  // Dequeued, ScheduledOutput and QueueTaken (sequence 0)
  uint32_t streamID = 0;
  uint32_t reserved = 0;
  uint64_t sequence = 0;
  uint64_t hostTimeNs = 0;
};

enum class RefusalReason : uint32_t {
  TooManyClients = 1,     // every connection slot is taken
  TooManyFromProcess = 2,  // the peer's process has as many connections as one process may
  NoGreeting = 3,          // no Hello came in time
  AnotherUser = 4,         // only the user who runs the camera is served
  OutOfDescriptors = 5,    // the service keeps its last descriptors for the frames it receives
  Idle = 6,                // closed to make room for a new client after `limit` ms without a stream
};
struct Refusal {
  uint32_t reason = 0;
  uint32_t limit = 0;  // the limit that was reached (connections, milliseconds to greet, or idle)
};
// The refusal in words, for the peer's error messages.
std::string refusalText(const Refusal& refusal);

template <typename Body>
inline constexpr bool kIsBody = std::is_trivially_copyable_v<Body> && std::has_unique_object_representations_v<Body>;
static_assert(kIsBody<Frame> && kIsBody<SequenceNote> && kIsBody<PropertyReply> && kIsBody<Header>);

// The statuses in replies (the `status` of HelloReply, PropertyReply, StatusReply and
// QueueReply) travel as the numbers the protocol has always used: mostly four letters packed
// like selectors ('stop', 'who?', 'hog!'), 0 for Ok, and two negative numbers for the queue
// statuses. Peers of every version send and expect these, so they never change; every reply's
// status goes through these two functions. A number no status has (from a newer or broken peer)
// reads as nothing: the caller decides what it stands for.
int32_t statusToWire(ServiceStatus status);
std::optional<ServiceStatus> statusFromWire(int32_t number);
// What a reply's status says to the caller: success for Ok, else statusError of the status; a
// number no status has is Failed, in words that give the number.
Result<void> replyStatus(int32_t number);

// A whole datagram ready to send.
struct Message {
  unsigned char bytes[kMaxMessageSize];
  size_t size = 0;
};

template <typename Body>
Message encode(Type type, uint32_t requestID, const Body& body, const void* tail = nullptr, size_t tailSize = 0) {
  static_assert(kIsBody<Body>);
  Message message;
  Header header;
  header.type = static_cast<uint16_t>(type);
  header.requestID = requestID;
  header.size = static_cast<uint32_t>(sizeof(Header) + sizeof(Body) + tailSize);
  std::memcpy(message.bytes, &header, sizeof header);
  std::memcpy(message.bytes + sizeof header, &body, sizeof body);
  if (tailSize) std::memcpy(message.bytes + sizeof header + sizeof body, tail, tailSize);
  message.size = header.size;
  return message;
}

// A peer's breach of the protocol, in words (posix code EPROTO).
inline Error protocolError(std::string words) { return posixError(EPROTO, std::move(words)); }

// The header of a received datagram, or why it is not one of ours.
Result<Header> decodeHeader(const unsigned char* data, size_t size);

// The fixed body of a datagram whose header was decoded; an error unless the datagram is
// exactly header + body.
template <typename Body>
Result<Body> decodeBody(const unsigned char* data, size_t size) {
  static_assert(kIsBody<Body>);
  if (size != sizeof(Header) + sizeof(Body)) return protocolError("message has the wrong size for its type");
  Body body;
  std::memcpy(&body, data + sizeof(Header), sizeof body);
  return body;
}

// A PropertyReply and its value (the tail that follows the fixed body).
struct PropertyReplyMessage {
  PropertyReply reply;
  std::string value;
};
Result<PropertyReplyMessage> decodePropertyReply(const unsigned char* data, size_t size);

}  // namespace tamberlo::cmio::wire
