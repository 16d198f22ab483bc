// One process's connection to the camera service: the transport under the application-side
// calls (cmio_client.h) and the output-stream client (stream_client.h).
//
// open() finds the service's socket in the rendezvous folder, refuses a folder that is not
// private to this user and a service that runs as another user, and says hello. A reader thread
// of the connection's own receives replies, frames and notes; requests wait for their reply for
// at most kReplyTimeout. If the service goes away or breaks the protocol the connection closes
// (isOpen() turns false) and every later request fails with ServiceStatus::NotRunning.
//
// Failures: open() fails with code ServiceStatus::NotRunning and words that say why there is no
// service to talk to (the folder's problem, the socket's, or the service's refusal). A request
// fails with the status the service answered, or ServiceStatus::NotRunning when no answer came;
// its words are statusText(code).
//
// Threads: every method may be called from any thread; requests from several threads are in flight
// together, each waiting only for its own reply. The handlers run on the
// reader thread and must neither destroy the connection nor make requests on it (the reply
// would have to come through the very thread that waits for it). Frames handed to the frame handler are
// uses: dropping the last reference tells the service (from whichever thread drops it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/cmio/wire/cmio_types.h"
#include "platform/cmio/wire/peer_channel.h"
#include "platform/cmio/wire/unix_socket.h"
#include "platform/cmio/wire/wire_protocol.h"

namespace tamberlo::cmio {

class ServiceConnection {
 public:
  static constexpr int kReplyTimeoutMs = 3000;
  // How long a failed send waits for the refusal the service may have sent before hanging up.
  static constexpr int kRefusalGraceMs = 500;

  // folder empty: the environment's. When the service refuses the connection, *refusal (if
  // given) is set to its reason (a wire::RefusalReason); it is left alone otherwise.
  static Result<std::shared_ptr<ServiceConnection>> open(wire::Role role, const std::string& folder,
                                                         uint32_t* refusal = nullptr);
  ~ServiceConnection();
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  bool isOpen() const { return open_.load(); }
  void close();

  struct PropertyData {
    wire::ValueType type = wire::ValueType::Bytes;
    std::string bytes;
  };
  Result<PropertyData> getProperty(ObjectID object, const PropertyAddress& address);
  Result<void> startStream(ObjectID device, ObjectID stream);
  Result<void> stopStream(ObjectID device, ObjectID stream);
  // The capacity of the input stream's buffer queue, which this connection now holds.
  Result<uint32_t> copyBufferQueue(ObjectID stream);

  // Sends one sample buffer into an input stream. Never waits. An error (ServiceStatus::NotRunning)
  // when the connection is closed or its socket broken.
  Result<PeerChannel::SendOutcome> sendFrame(const PeerChannel::OutgoingFrame& frame,
                                             const media::SampleBuffer& sample);

  using FrameHandler = std::function<void(const PeerChannel::IncomingFrame&)>;
  using NoteHandler = std::function<void(wire::Type type, const wire::SequenceNote& note)>;
  void setFrameHandler(FrameHandler handler);
  void setNoteHandler(NoteHandler handler);

 private:
  struct Socket;
  ServiceConnection() = default;
  Result<void> sayHello(wire::Role role, uint32_t* refusal);
  std::optional<std::pair<wire::Header, std::string>> request(const wire::Message& message);
  uint32_t nextRequestID() { return ++requestCounter_; }
  void readLoop();
  // Reader thread only. Each handles one kind of message; an error means the service broke the
  // protocol.
  Result<void> handle(const unsigned char* data, size_t size, UniqueFd fd);
  Result<void> handleReply(const wire::Header& header, const unsigned char* data, size_t size);
  Result<void> handleFrame(const unsigned char* data, size_t size, UniqueFd fd);
  Result<void> handleBufferNote(wire::Type type, const unsigned char* data, size_t size);
  Result<void> handleRefusal(const unsigned char* data, size_t size);
  Result<void> handleQueueNote(wire::Type type, const unsigned char* data, size_t size);
  void closeWithReason(const char* reason);

  std::shared_ptr<Socket> socket_;
  UniqueFd stopFd_;
  std::thread reader_;
  std::atomic<bool> open_{false};
  std::atomic<uint32_t> requestCounter_{0};

  // Fewer than the service takes from one connection at once.
  static constexpr size_t kMaxRequestsInFlight = 4;
  std::mutex replyMutex_;  // never held while waiting: the waits release it
  std::condition_variable replyArrived_;  // a reply came, a slot freed, or the connection closed
  // guarded by replyMutex_: the requests waiting, by id, with their reply once it came
  std::map<uint32_t, std::optional<std::pair<wire::Header, std::string>>> awaiting_;
  std::string refusal_;  // why the service refused this connection, in words
  uint32_t refusalReason_ = 0;  // and the reason's number (a wire::RefusalReason)

  std::mutex channelMutex_;
  std::unique_ptr<PeerChannel> channel_;  // guarded by channelMutex_

  std::mutex handlerMutex_;
  FrameHandler frameHandler_;  // guarded by handlerMutex_
  NoteHandler noteHandler_;    // guarded by handlerMutex_
};

}  // namespace tamberlo::cmio
