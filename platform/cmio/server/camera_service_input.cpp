// The input stream's buffer queue: one writer (the connection that copied the queue last) sends
// frames into it, and the extension's consume requests take them out in order.
#include <algorithm>

#include "platform/cmio/server/camera_service_internal.h"

namespace tamberlo::cmio {
namespace {

// The extension's consume loop keeps one request outstanding per writer; a few is plenty.
constexpr size_t kMaxPendingConsumes = 4;
constexpr uint32_t kMaxInputQueueCapacity = 16;

}  // namespace

bool CameraService::handleCopyQueue(Connection& c, const wire::Header& header, const unsigned char* data,
                                    size_t size) {
  const auto request = decodeRequest<wire::QueueRequest>(c, data, size);
  if (!request) return false;
  auto stream = streamFor(request->streamID);
  ServiceStatus refusal = ServiceStatus::Ok;
  if (!stream || stream->direction() != StreamDirection::Sink) refusal = ServiceStatus::NoSuchStream;
  else if (c.role != wire::Role::Application) refusal = ServiceStatus::NotAllowed;
  if (refusal != ServiceStatus::Ok)
    return reply(c, wire::encode(wire::Type::QueueReply, header.requestID,
                                 wire::QueueReply{wire::statusToWire(refusal), 0}));
  ++c.pendingRequests;
  // The queue holds as many buffers as the stream declares for its sink queue.
  runOnSources([this, box = mailbox_, stream, id = c.id, streamID = request->streamID, requestID = header.requestID] {
    uint32_t capacity = 1;
    if (auto source = stream->source()) {
      const auto properties = source->streamPropertiesForProperties({Property::StreamSinkBufferQueueSize});
      if (properties && properties->sinkBufferQueueSize)
        capacity = std::clamp<uint32_t>(*properties->sinkBufferQueueSize, 1, kMaxInputQueueCapacity);
    }
    box->post([this, id, streamID, capacity, requestID] {
      Connection* c = connection(id);
      if (!c) return;
      takeInputQueue(*c, streamID);
      c->queues[streamID].capacity = capacity;
      finishRequest(id, wire::encode(wire::Type::QueueReply, requestID,
                                     wire::QueueReply{wire::statusToWire(ServiceStatus::Ok), capacity}));
    });
  });
  return true;
}

bool CameraService::handleFrame(Connection& c, const unsigned char* data, size_t size, UniqueFd fd) {
  const auto message = wire::decodeBody<wire::Frame>(data, size);
  if (!message) {
    disconnect(c.id, message.error().message.c_str(), true);
    return false;
  }
  auto queue = c.queues.find(message->streamID);
  if (queue == c.queues.end() && !c.displaced.count(message->streamID)) {
    disconnect(c.id, "frame for a stream whose buffer queue it does not hold", true);
    return false;
  }
  auto incoming = c.channel->receiveFrame(*message, std::move(fd));
  if (!incoming) {
    disconnect(c.id, incoming.error().message.c_str(), true);
    return false;
  }
  if (queue == c.queues.end()) {
    // Frames a displaced writer sent before it heard of it: taken in, so that the buffer ids stay
    // in step should it take the stream back, and dropped. It is told again, in case the first
    // note did not fit into its socket.
    sendQueueTaken(c, message->streamID);
    return true;
  }
  auto& frames = queue->second.frames;
  frames.push_back(std::move(*incoming));
  // The application's side keeps to the capacity; whatever comes beyond it replaces the oldest.
  while (frames.size() > queue->second.capacity) {
    c.send(wire::encode(wire::Type::Dequeued, 0,
                        wire::SequenceNote{message->streamID, 0, frames.front().sequence, nowNanoseconds()}));
    frames.pop_front();
  }
  serveConsumes(c, message->streamID);
  return connection(c.id) != nullptr;
}

void CameraService::serveConsumes(Connection& c, ObjectID streamID) {
  auto queue = c.queues.find(streamID);
  if (queue == c.queues.end()) return;
  auto& q = queue->second;
  while (!q.frames.empty() && !q.consumers.empty()) {
    PeerChannel::IncomingFrame frame = std::move(q.frames.front());
    q.frames.pop_front();
    ConsumeCompletion consumer = std::move(q.consumers.front());
    q.consumers.pop_front();
    c.send(wire::encode(wire::Type::Dequeued, 0, wire::SequenceNote{streamID, 0, frame.sequence, nowNanoseconds()}));
    runOnSources([consumer = std::move(consumer), frame = std::move(frame)] {
      consumer(ConsumedSample{frame.sample, frame.sequence, frame.discontinuity});
    });
  }
}

void CameraService::failConsumes(std::deque<ConsumeCompletion>& consumers, const Error& why) {
  for (auto& consumer : consumers)
    runOnSources([consumer = std::move(consumer), why] { consumer(why); });
  consumers.clear();
}

// Only the connection that holds an input stream's buffer queue may start or stop that stream.
ServiceStatus CameraService::inputStreamRefusal(const Connection& c, const ExtensionStream& stream,
                                          ObjectID streamID) const {
  if (stream.direction() != StreamDirection::Sink || c.queues.count(streamID)) return ServiceStatus::Ok;
  return c.displaced.count(streamID) ? ServiceStatus::TakenOver : ServiceStatus::NotAllowed;
}

// The input stream has one writer: the connection that took its queue last.
void CameraService::takeInputQueue(Connection& c, ObjectID streamID) {
  c.displaced.erase(streamID);
  auto holder = queueHolders_.find(streamID);
  if (holder != queueHolders_.end() && holder->second != c.id) {
    if (Connection* previous = connection(holder->second)) {
      peerLog_.log("input stream take-overs", log::Level::Default,
                   "client %llu (pid %d) took the input stream over from client %llu (pid %d)",
                   static_cast<unsigned long long>(c.id), static_cast<int>(c.peer.pid),
                   static_cast<unsigned long long>(previous->id), static_cast<int>(previous->peer.pid));
      displace(*previous, streamID);
    }
  }
  queueHolders_[streamID] = c.id;
}

// The writer before is displaced: its queue and what waits in it are dropped, the stream it had
// started is stopped (so clients see the placeholder until the new writer starts), and it is told.
void CameraService::displace(Connection& writer, ObjectID streamID) {
  auto queue = writer.queues.find(streamID);
  if (queue != writer.queues.end()) {
    failConsumes(queue->second.consumers,
                 statusError(ServiceStatus::TakenOver, "another program took the input stream over"));
    writer.queues.erase(queue);
  }
  writer.displaced.insert(streamID);
  auto started = writer.started.find(streamID);
  if (started != writer.started.end()) {
    runOnSources([stream = streamFor(streamID), record = started->second] { stopAtSource(stream, record); });
    writer.started.erase(started);
  }
  writer.noteStreamEnded(nowNanoseconds());
  sendQueueTaken(writer, streamID);
}

void CameraService::sendQueueTaken(Connection& c, ObjectID streamID) {
  c.send(wire::encode(wire::Type::QueueTaken, 0, wire::SequenceNote{streamID, 0, 0, nowNanoseconds()}));
}

void CameraService::consumeSampleBuffer(ObjectID streamID, ExtensionClientRef client, ConsumeCompletion completion) {
  auto refuse = [this](ConsumeCompletion completion, ServiceStatus code, const char* text) {
    runOnSources([completion = std::move(completion), code, text] { completion(statusError(code, text)); });
  };
  if (!running_ || !client)
    return refuse(std::move(completion), ServiceStatus::NotRunning, "the camera service is not running");
  post([this, streamID, client, completion = std::move(completion), refuse]() mutable {
    Connection* c = connection(client->clientID());
    if (!c) return refuse(std::move(completion), ServiceStatus::NoSuchObject, "the client is not connected");
    auto queue = c->queues.find(streamID);
    if (queue == c->queues.end())
      return refuse(std::move(completion), ServiceStatus::NotAllowed, "the client holds no buffer queue");
    if (queue->second.consumers.size() >= kMaxPendingConsumes)
      return refuse(std::move(completion), ServiceStatus::QueueFull, "too many consume requests");
    queue->second.consumers.push_back(std::move(completion));
    serveConsumes(*c, streamID);
  });
}

void CameraService::notifyScheduledOutputChanged(ObjectID streamID, ScheduledOutput output) {
  post([this, streamID, output] {
    const auto message = wire::encode(wire::Type::ScheduledOutput, 0,
                                      wire::SequenceNote{streamID, 0, output.sequenceNumber, output.hostTimeInNanoseconds});
    for (auto& [id, c] : connections_)
      if (c->queues.count(streamID)) c->send(message);
  });
}

}  // namespace tamberlo::cmio
