// Clients starting and stopping streams: each start is recorded per client, so that a client
// stops only what it started itself, and the source hears of each start and stop once.
#include "platform/cmio/server/camera_service_internal.h"

namespace tamberlo::cmio {

bool CameraService::handleStart(Connection& c, const wire::Header& header, const unsigned char* data, size_t size) {
  const auto request = decodeRequest<wire::StreamRequest>(c, data, size);
  if (!request) return false;
  ObjectID owner = 0;
  auto stream = streamFor(request->streamID, &owner);
  ServiceStatus status = ServiceStatus::Ok;
  if (!deviceFor(request->deviceID)) status = ServiceStatus::NoSuchDevice;
  else if (!stream || owner != request->deviceID) status = ServiceStatus::NoSuchStream;
  else status = inputStreamRefusal(c, *stream, request->streamID);
  if (status != ServiceStatus::Ok || c.started.count(request->streamID))
    return reply(c, statusReply(wire::Type::StatusReply, header.requestID, status));
  // Marked before the source hears of it, so the first frame sent after startStream reaches it.
  StartRecord record{request->deviceID, std::make_shared<std::atomic<bool>>(false)};
  c.started[request->streamID] = record;
  ++c.pendingRequests;
  runOnSources([this, box = mailbox_, stream, record, client = c.client, id = c.id, streamID = request->streamID,
                requestID = header.requestID] {
    auto source = stream->source();
    ServiceStatus status = ServiceStatus::Ok;
    if (!source || !source->authorizedToStartStreamForClient(client)) {
      status = ServiceStatus::NotAllowed;
    } else {
      record.startedAtSource->store(true);
      if (!source->startStream()) status = ServiceStatus::Failed;
    }
    box->post([this, id, streamID, status, requestID] {
      Connection* c = connection(id);
      if (!c) return;
      if (status == ServiceStatus::NotAllowed) {
        c->started.erase(streamID);
        c->noteStreamEnded(nowNanoseconds());
      }
      finishRequest(id, statusReply(wire::Type::StatusReply, requestID, status));
    });
  });
  return true;
}

void stopAtSource(const std::shared_ptr<ExtensionStream>& stream, const StartRecord& record) {
  if (!record.startedAtSource->exchange(false)) return;
  // A stop the source refuses leaves nothing for the service to undo: the client's start is over.
  if (auto source = stream ? stream->source() : nullptr) static_cast<void>(source->stopStream());
}

bool CameraService::handleStop(Connection& c, const wire::Header& header, const unsigned char* data, size_t size) {
  const auto request = decodeRequest<wire::StreamRequest>(c, data, size);
  if (!request) return false;
  auto started = c.started.find(request->streamID);
  // A client can only stop what it started itself: another client's stop must not end my stream.
  if (started == c.started.end() || started->second.deviceID != request->deviceID) {
    const auto stream = streamFor(request->streamID);
    const ServiceStatus status = stream ? inputStreamRefusal(c, *stream, request->streamID) : ServiceStatus::Ok;
    return reply(c, statusReply(wire::Type::StatusReply, header.requestID, status));
  }
  const StartRecord record = started->second;
  c.started.erase(started);
  c.noteStreamEnded(nowNanoseconds());
  ++c.pendingRequests;
  runOnSources([this, box = mailbox_, stream = streamFor(request->streamID), record, id = c.id,
                streamID = request->streamID, requestID = header.requestID] {
    stopAtSource(stream, record);
    box->post([this, id, streamID, requestID] {
      Connection* c = connection(id);
      if (!c) return;
      // A consume still waiting on this client ends now, so the consume loop can see the stop.
      auto queue = c->queues.find(streamID);
      if (queue != c->queues.end())
        failConsumes(queue->second.consumers, statusError(ServiceStatus::NotRunning, "the client stopped the stream"));
      finishRequest(id, statusReply(wire::Type::StatusReply, requestID, ServiceStatus::Ok));
    });
  });
  return true;
}

}  // namespace tamberlo::cmio
