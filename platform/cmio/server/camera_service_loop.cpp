// The camera service's loop thread: waiting on epoll, running posted work, housekeeping, reading
// each peer's messages and handing them to their handlers, and disconnecting.
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cmio/server/camera_service_internal.h"

namespace tamberlo::cmio {
namespace {

// Messages read from one peer per wake-up, so one busy peer cannot starve the others.
constexpr int kMessagesPerWakeup = 32;
// How often the loop looks for clients that keep frames too long, while any client holds one.
constexpr uint64_t kHousekeepingIntervalNs = 100'000'000;

}  // namespace

void CameraService::run() {
  epoll_event events[32];
  while (running_) {
    const int count = epoll_wait(epollFd_.get(), events, 32, housekeepingTimeoutMs());
    if (count < 0 && errno != EINTR) {
      log_.error("epoll_wait failed: %s", std::strerror(errno));
      break;
    }
    for (int i = 0; i < count && running_; ++i) {
      const uint64_t token = events[i].data.u64;
      if (token == kWakeToken) {
        uint64_t value;
        [[maybe_unused]] ssize_t got = read(mailbox_->wakeFd.get(), &value, sizeof value);
        runPosted();
      } else if (token == kListenToken) {
        acceptConnections();
      } else {
        readConnection(token);
      }
    }
    housekeeping();
  }
}

void CameraService::runPosted() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mailbox_->mutex);
    tasks.swap(mailbox_->tasks);
  }
  for (auto& task : tasks) {
    if (!running_) break;
    task();
    task = nullptr;
  }
}

// Milliseconds until the next housekeeping pass is due, or -1 while there is nothing to watch.
int CameraService::housekeepingTimeoutMs() const {
  std::optional<uint64_t> due;
  for (const auto& [id, c] : connections_) {
    if (c->channel->oldestHoldNs() != 0) due = std::min(due.value_or(nextHousekeepingNs_), nextHousekeepingNs_);
    if (!c->greeted) {
      const uint64_t silentUntil = std::max(c->acceptedNs + kGreetingTimeoutNs, nextHousekeepingNs_);
      due = std::min(due.value_or(silentUntil), silentUntil);
    }
  }
  if (acceptPausedUntilNs_ != 0) due = std::min(due.value_or(acceptPausedUntilNs_), acceptPausedUntilNs_);
  if (const auto flush = peerLog_.nextFlushNs()) due = std::min(due.value_or(*flush), *flush);
  if (!due) return -1;
  const uint64_t now = nowNanoseconds();
  return now >= *due ? 0 : static_cast<int>((*due - now + 999'999) / 1'000'000);
}

void CameraService::housekeeping() {
  const uint64_t now = nowNanoseconds();
  if (acceptPausedUntilNs_ != 0 && now >= acceptPausedUntilNs_) resumeAccepting();
  if (const auto flush = peerLog_.nextFlushNs(); flush && now >= *flush) peerLog_.flush();
  if (now < nextHousekeepingNs_) return;
  nextHousekeepingNs_ = now + kHousekeepingIntervalNs;
  takeBackOldHolds(now);
  closeSilentConnections(now);
}

CameraService::Connection* CameraService::connection(uint64_t id) {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

void CameraService::readConnection(uint64_t id) {
  unsigned char buffer[wire::kMaxMessageSize];
  for (int n = 0; n < kMessagesPerWakeup; ++n) {
    Connection* c = connection(id);
    if (!c) return;
    Datagram datagram;
    datagram.data = buffer;
    datagram.capacity = sizeof buffer;
    const auto received = receiveDatagram(c->fd.get(), datagram);
    if (!received) return disconnect(id, "socket failed", false);
    switch (*received) {
      case ReceiveResult::WouldBlock: return;
      case ReceiveResult::Closed: disconnect(id, "went away", false); return;
      case ReceiveResult::Received: break;
    }
    if (datagram.truncated) return disconnect(id, "oversized message", true);
    if (datagram.extraDescriptors) return disconnect(id, "more than one descriptor, or one of another kind", true);
    if (!handleMessage(*c, buffer, datagram.size, std::move(datagram.fd))) return;
  }
}

bool CameraService::handleMessage(Connection& c, const unsigned char* data, size_t size, UniqueFd fd) {
  const auto header = wire::decodeHeader(data, size);
  if (!header) {
    disconnect(c.id, header.error().message.c_str(), true);
    return false;
  }
  const auto type = static_cast<wire::Type>(header->type);
  if (fd.valid() && type != wire::Type::Frame) {
    disconnect(c.id, "descriptor on a message that carries none", true);
    return false;
  }
  if (!c.greeted && type != wire::Type::Hello) {
    disconnect(c.id, "message before hello", true);
    return false;
  }
  switch (type) {
    case wire::Type::Hello: return handleHello(c, *header, data, size);
    case wire::Type::PropertyRequest: return handlePropertyRequest(c, *header, data, size);
    case wire::Type::StartStream: return handleStart(c, *header, data, size);
    case wire::Type::StopStream: return handleStop(c, *header, data, size);
    case wire::Type::CopyBufferQueue: return handleCopyQueue(c, *header, data, size);
    case wire::Type::Frame: return handleFrame(c, data, size, std::move(fd));
    case wire::Type::Release:
    case wire::Type::Forget: return handleBufferNote(c, type, data, size);
    default:
      disconnect(c.id, (std::string("unexpected ") + wire::typeName(type) + " message").c_str(), true);
      return false;
  }
}

// The peer gave back a frame we sent it, or will not name a buffer it sent us again.
bool CameraService::handleBufferNote(Connection& c, wire::Type type, const unsigned char* data, size_t size) {
  const auto note = wire::decodeBody<wire::BufferNote>(data, size);
  const auto taken = !note ? Result<void>(note.error())
                           : type == wire::Type::Release ? c.channel->onRelease(note->bufferID)
                                                         : c.channel->onForget(note->bufferID);
  if (!taken) disconnect(c.id, taken.error().message.c_str(), true);
  return taken.ok();
}

bool CameraService::reply(Connection& c, const wire::Message& message) {
  if (c.send(message)) return true;
  disconnect(c.id, "not reading its replies", true);
  return false;
}

void CameraService::finishRequest(uint64_t connectionID, const wire::Message& reply) {
  Connection* c = connection(connectionID);
  if (!c) return;
  --c->pendingRequests;
  if (!c->send(reply)) disconnect(connectionID, "not reading its replies", true);
}

void CameraService::disconnect(uint64_t id, const char* reason, bool breach, bool quiet) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  std::unique_ptr<Connection> c = std::move(it->second);
  connections_.erase(it);
  // Both are told a few times a minute at most, with the count of those not told: a storm of
  // clients coming and going, or of peers breaking the protocol, must not fill the log.
  if (breach && !quiet)
    peerLog_.log("clients disconnected for breaking the protocol", log::Level::Error,
                 "disconnecting client %llu (pid %d): %s", static_cast<unsigned long long>(id),
                 static_cast<int>(c->peer.pid), reason);
  else if (!quiet)
    peerLog_.log("clients that left", log::Level::Info, "client %llu (pid %d) %s", static_cast<unsigned long long>(id),
                 static_cast<int>(c->peer.pid), reason);
  if (epollFd_.valid()) epoll_ctl(epollFd_.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
  for (const auto& [streamID, queue] : c->queues) {
    auto holder = queueHolders_.find(streamID);
    if (holder != queueHolders_.end() && holder->second == id) queueHolders_.erase(holder);
  }
  // A client that leaves stops what it started: a writer that vanished is a stopped input stream.
  for (auto& [streamID, record] : c->started)
    runOnSources([stream = streamFor(streamID), record] { stopAtSource(stream, record); });
  for (auto& [streamID, queue] : c->queues)
    failConsumes(queue.consumers, statusError(ServiceStatus::NoSuchObject, "the client disconnected"));
  if (c->greeted)
    runOnSources([source = providerSource_, client = c->client] {
      if (auto provider = source.lock()) provider->disconnectClient(client);
    });
}

}  // namespace tamberlo::cmio
