// What the files of the camera service (camera_service*.cpp) share: the limits several of them
// keep to, the state kept per connection, and the helpers they all use. Not for use elsewhere.
//
// Threads: a Connection and everything in it belong to the loop thread; the Mailbox is the one
// way in from other threads; a StartRecord's flag is shared with the source queue.
#pragma once

#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/cmio/server/camera_service.h"
#include "platform/cmio/wire/peer_channel.h"
#include "platform/media/media_time.h"

namespace tamberlo::cmio {

// epoll tokens of the listening socket and the mailbox; a connection's token is its id.
inline constexpr uint64_t kListenToken = 1;
inline constexpr uint64_t kWakeToken = 2;
// Honest peers greet at once; a connection that stays silent this long is closed.
inline constexpr uint64_t kGreetingTimeoutNs = 2'000'000'000;
// Honest peers wait for each reply; a peer with more outstanding is flooding the source queue.
inline constexpr int kMaxPendingRequests = 8;

inline uint64_t nowNanoseconds() { return media::hostTimeNanoseconds(media::hostTimeNow()); }

inline wire::Message statusReply(wire::Type type, uint32_t requestID, ServiceStatus status) {
  return wire::encode(type, requestID, wire::StatusReply{wire::statusToWire(status), 0});
}

// Work posted to the loop thread from any thread; the eventfd wakes the loop.
struct CameraService::Mailbox {
  std::mutex mutex;
  std::vector<std::function<void()>> tasks;  // guarded by mutex
  bool closed = false;                       // guarded by mutex
  UniqueFd wakeFd;

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      tasks.push_back(std::move(task));
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeFd.get(), &one, sizeof one);
  }
};

// One client's start of one stream.
struct StartRecord {
  ObjectID deviceID = 0;
  // Set on the source queue once startStream ran, so the matching stop is called exactly once.
  std::shared_ptr<std::atomic<bool>> startedAtSource;
};

// An input stream's buffer queue, held by the one connection that writes the stream.
struct InputQueue {
  uint32_t capacity = 1;
  std::deque<PeerChannel::IncomingFrame> frames;
  std::deque<ConsumeCompletion> consumers;
};

struct CameraService::Connection {
  uint64_t id = 0;
  UniqueFd fd;
  PeerCredentials peer;
  bool greeted = false;
  uint64_t acceptedNs = 0;
  // When it last had a stream started or an input queue held, or was admitted: how long it has
  // been a candidate for eviction. Messages of other kinds (property requests) leave it alone.
  uint64_t lastStreamNs = 0;
  wire::Role role = wire::Role::StreamClient;
  bool holdsTakenBack = false;  // told in the log once, until it has released everything again
  ExtensionClientRef client;
  std::unique_ptr<PeerChannel> channel;
  std::map<ObjectID, StartRecord> started;
  std::map<ObjectID, InputQueue> queues;  // input streams whose buffer queue this peer holds
  std::set<ObjectID> displaced;           // input streams whose queue another peer took from it
  int pendingRequests = 0;
  uint64_t framesDropped = 0;

  bool send(const wire::Message& message) { return wasSent(sendDatagram(fd.get(), message.bytes, message.size)); }
  // A client with a stream started (sending or not) or an input queue held is never pushed out.
  bool streaming() const { return !started.empty() || !queues.empty(); }
  // Called after a stream or queue of it ended.
  void noteStreamEnded(uint64_t now) {
    if (!streaming()) lastStreamNs = now;
  }
};

template <typename Request>
std::optional<Request> CameraService::decodeRequest(Connection& c, const unsigned char* data, size_t size) {
  const auto request = wire::decodeBody<Request>(data, size);
  if (request && c.pendingRequests < kMaxPendingRequests) return *request;
  disconnect(c.id, request ? "too many requests at once" : request.error().message.c_str(), true);
  return std::nullopt;
}

// Runs on the source queue: the stop that matches one client's start, if the source saw the start.
void stopAtSource(const std::shared_ptr<ExtensionStream>& stream, const StartRecord& record);

}  // namespace tamberlo::cmio
