// One process's connection to the camera service: the transport under the application-side
// calls (cmio_client.h) and the output-stream client (stream_client.h).
//
// open() finds the service's socket in the rendezvous folder, refuses a folder that is not
// private to this user and a service that runs as another user, and says hello. A reader thread
// of the connection's own receives replies, frames and notes; requests wait for their reply for
// at most kReplyTimeout. If the service goes away or breaks the protocol the connection closes
// (isOpen() turns false) and every later request fails with kHardwareNotRunningError.
//
// Threads: every method may be called from any thread, except that the handlers run on the
// reader thread and must neither destroy the connection nor make requests on it (the reply
// would have to come through the very thread that waits for it). Frames handed to the frame handler are
// uses: dropping the last reference tells the service (from whichever thread drops it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/cmio/cmio_types.h"
#include "platform/cmio/peer_channel.h"
#include "platform/cmio/unix_socket.h"
#include "platform/cmio/wire_protocol.h"

namespace tamberlo::cmio {

class ServiceConnection {
 public:
  static constexpr int kReplyTimeoutMs = 3000;
  // How long a failed send waits for the refusal the service may have sent before hanging up.
  static constexpr int kRefusalGraceMs = 500;

  // nullptr (with a reason) when there is no service to talk to. folder empty: the environment's.
  static std::shared_ptr<ServiceConnection> open(wire::Role role, const std::string& folder, std::string* error);
  ~ServiceConnection();
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  bool isOpen() const { return open_.load(); }
  void close();

  // Status kNoError and the value, or the service's status, or kHardwareNotRunningError.
  OSStatus getProperty(ObjectID object, const PropertyAddress& address, wire::ValueType* type, std::string* value);
  OSStatus startStream(ObjectID device, ObjectID stream);
  OSStatus stopStream(ObjectID device, ObjectID stream);
  OSStatus copyBufferQueue(ObjectID stream, uint32_t* capacity);

  // Sends one sample buffer into an input stream. Never waits.
  PeerChannel::SendOutcome sendFrame(const PeerChannel::OutgoingFrame& frame, const media::SampleBuffer& sample);

  using FrameHandler = std::function<void(const PeerChannel::IncomingFrame&)>;
  using NoteHandler = std::function<void(wire::Type type, const wire::SequenceNote& note)>;
  void setFrameHandler(FrameHandler handler);
  void setNoteHandler(NoteHandler handler);

 private:
  struct Socket;
  ServiceConnection() = default;
  bool sayHello(wire::Role role, std::string* error);
  std::optional<std::pair<wire::Header, std::string>> request(const wire::Message& message);
  uint32_t nextRequestID() { return ++requestCounter_; }
  void readLoop();
  bool handle(const unsigned char* data, size_t size, UniqueFd fd, std::string* breach);
  void closeWithReason(const char* reason);

  std::shared_ptr<Socket> socket_;
  UniqueFd stopFd_;
  std::thread reader_;
  std::atomic<bool> open_{false};
  std::atomic<uint32_t> requestCounter_{0};

  std::mutex requestMutex_;  // one request at a time
  std::mutex replyMutex_;
  std::condition_variable replyArrived_;
  // guarded by replyMutex_
  uint32_t awaitedRequest_ = 0;
  std::optional<std::pair<wire::Header, std::string>> reply_;
  std::string refusal_;  // why the service refused this connection, in words

  std::mutex channelMutex_;
  std::unique_ptr<PeerChannel> channel_;  // guarded by channelMutex_

  std::mutex handlerMutex_;
  FrameHandler frameHandler_;  // guarded by handlerMutex_
  NoteHandler noteHandler_;    // guarded by handlerMutex_
};

}  // namespace tamberlo::cmio
