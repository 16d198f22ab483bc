/*
 * Turns the protocol's numbers into names, sentences and statuses, and checks received datagrams
 * before their contents are used. A receiver runs decodeHeader first, then picks a body decoder by
 * the type found there; decodePropertyReply is the one for the reply whose length varies. Statuses
 * cross the wire through a single table read in both directions, and replyStatus builds on that
 * lookup to give callers a Result. Nothing here keeps mutable state, so calls need no locking.
 */
#include "platform/cmio/wire/wire_protocol.h"

namespace tamberlo::cmio::wire {

const char* typeName(Type type) {
  switch (type) {
    case Type::Hello: return "Hello";
    case Type::HelloReply: return "HelloReply";
    case Type::PropertyRequest: return "PropertyRequest";
    case Type::PropertyReply: return "PropertyReply";
    case Type::StartStream: return "StartStream";
    case Type::StopStream: return "StopStream";
    case Type::StatusReply: return "StatusReply";
    case Type::CopyBufferQueue: return "CopyBufferQueue";
    case Type::QueueReply: return "QueueReply";
    case Type::Frame: return "Frame";
    case Type::Release: return "Release";
    case Type::Forget: return "Forget";
    case Type::Dequeued: return "Dequeued";
    case Type::ScheduledOutput: return "ScheduledOutput";
    case Type::QueueTaken: return "QueueTaken";
    case Type::Refused: return "Refused";
  }
  return "unknown";
}

std::string refusalText(const Refusal& refusal) {
  const std::string limit = std::to_string(refusal.limit);
  // The reason is cast from the peer's raw number without a range check, so a value outside the
  // enum matches no case and gets the general text after the switch.
  switch (static_cast<RefusalReason>(refusal.reason)) {
    case RefusalReason::TooManyClients: return "the camera has as many clients as it takes (" + limit + ")";
    case RefusalReason::TooManyFromProcess:
      return "this program has as many connections to the camera as one program may have (" + limit + ")";
    case RefusalReason::NoGreeting: return "no greeting came within " + limit + " ms";
    case RefusalReason::AnotherUser: return "the camera serves only the user who runs it";
    case RefusalReason::OutOfDescriptors:
      return "the camera is short of file descriptors (its limit is " + limit + ")";
    case RefusalReason::Idle:
      return "the connection had no stream started for " + limit + " ms and a new client needed its slot";
  }
  return "no reason given";
}

namespace {

struct WireStatus {
  ServiceStatus status;
  int32_t number;
};
// The array of 5 is four letters plus the terminating zero, so a literal of another length does
// not compile.
constexpr int32_t letters(const char (&code)[5]) { return static_cast<int32_t>(fourCC(code)); }
// Both lookups take the first match, so each status and each number may appear only once or the
// round trip breaks.
constexpr WireStatus kWireStatuses[] = {
    {ServiceStatus::Ok, 0},
    {ServiceStatus::NotRunning, letters("stop")},
    {ServiceStatus::Failed, letters("what")},
    {ServiceStatus::UnknownProperty, letters("who?")},
    {ServiceStatus::BadSize, letters("!siz")},
    {ServiceStatus::NotAllowed, letters("nope")},
    {ServiceStatus::NoSuchObject, letters("!obj")},
    {ServiceStatus::NoSuchDevice, letters("!dev")},
    {ServiceStatus::NoSuchStream, letters("!str")},
    {ServiceStatus::TakenOver, letters("hog!")},
    {ServiceStatus::NothingToSend, -12770},
    {ServiceStatus::QueueFull, -12772},
};

}  // namespace

int32_t statusToWire(ServiceStatus status) {
  for (const WireStatus& known : kWireStatuses)
    if (known.status == status) return known.number;
  // A status without a table row is sent with the number of Failed, and the peer reads it back as
  // Failed.
  return letters("what");
}

std::optional<ServiceStatus> statusFromWire(int32_t number) {
  for (const WireStatus& known : kWireStatuses)
    if (known.number == number) return known.status;
  return std::nullopt;
}

Result<void> replyStatus(int32_t number) {
  const auto status = statusFromWire(number);
  if (!status) {
    return statusError(ServiceStatus::Failed,
                       "the camera service answered with an unknown status " + std::to_string(number));
  }
  if (*status == ServiceStatus::Ok) return {};
  return statusError(*status);
}

Result<Header> decodeHeader(const unsigned char* data, size_t size) {
  // Must come before the copy, which reads a full 16 bytes.
  if (size < sizeof(Header)) return protocolError("truncated message (shorter than a header)");
  Header header;
  std::memcpy(&header, data, sizeof header);
  if (header.magic != kMagic) return protocolError("garbage (bad magic)");
  if (header.version != kVersion) return protocolError("unsupported protocol version");
  if (header.size != size) return protocolError("truncated message (size does not match its header)");
  // One range test is enough because the Type values run without gaps from 1 to 16; a new type
  // must extend the run and move kLastType.
  if (header.type < static_cast<uint16_t>(Type::Hello) || header.type > static_cast<uint16_t>(kLastType))
    return protocolError("unknown message type");
  return header;
}

Result<PropertyReplyMessage> decodePropertyReply(const unsigned char* data, size_t size) {
  const size_t fixed = sizeof(Header) + sizeof(PropertyReply);
  if (size < fixed) return protocolError("truncated property reply");
  PropertyReplyMessage message;
  std::memcpy(&message.reply, data + sizeof(Header), sizeof message.reply);
  // The length must match exactly: with 32 fixed bytes, a valueSize of 5 needs a 37-byte datagram.
  // This keeps the read below inside the data.
  if (message.reply.valueSize > kMaxPropertyValueSize || size != fixed + message.reply.valueSize)
    return protocolError("property reply has the wrong size");
  // The explicit length keeps zero bytes within the value, and a valueSize of 0 gives an empty
  // string.
  message.value.assign(reinterpret_cast<const char*>(data + fixed), message.reply.valueSize);
  return message;
}

}  // namespace tamberlo::cmio::wire
