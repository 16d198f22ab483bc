/*
 * Carries requests, frames and notes between this process and the camera service over one
 * non-blocking socket. open() checks the folder and the peer, starts the reader thread and greets
 * the service through it. A caller then blocks in request() while readLoop() receives datagrams
 * and handle() sorts them: replies wake the caller, frames and notes go to the handlers, buffer
 * releases to the channel. Once open_ turns false, waiting requests give up and the reader leaves
 * its loops. close() takes replyMutex_, so it must be called without that lock held.
 */
#include "platform/cmio/service_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/cmio/rendezvous.h"
#include "platform/log/log.h"
#include "tamberlo/build_config.h"

namespace tamberlo::cmio {
namespace {

const log::Logger& logger() {
  // Allocated once and not deleted, so threads still running while the process exits can log.
  static const log::Logger* instance = new log::Logger(build::kAppBundleID, "camera-service");
  return *instance;
}

}  // namespace

// The socket outlives the connection while received frames are still in use, so their
// Release can always be sent (or fail harmlessly) without touching a reused descriptor.
struct ServiceConnection::Socket {
  UniqueFd fd;
  // A full socket (WouldBlock) counts as not sent, just like a failure, so request() gives up on
  // the connection in both cases.
  bool send(const wire::Message& message, int descriptor = -1) const {
    return sendDatagram(fd.get(), message.bytes, message.size, descriptor) == SendResult::Sent;
  }
};

std::shared_ptr<ServiceConnection> ServiceConnection::open(wire::Role role, const std::string& folderOverride,
                                                           std::string* error) {
  const std::string folder = folderOverride.empty() ? rendezvousFolderPath() : folderOverride;
  if (!checkRendezvousFolder(folder, error)) return nullptr;
  UniqueFd fd = connectTo(socketPathIn(folder), error);
  if (!fd.valid()) return nullptr;
  PeerCredentials peer;
  // Checked before anything is sent; credentials that cannot be read end the attempt just as
  // another user's do.
  if (!readPeerCredentials(fd.get(), &peer) || !peerIsAllowed(peer, getuid())) {
    if (error) *error = "the camera service in " + folder + " runs as another user";
    return nullptr;
  }
  // connectTo() returns a blocking socket. readLoop() drains it until WouldBlock before polling
  // again, and a send must not wait when the socket is full, so both need this flag.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);

  std::shared_ptr<ServiceConnection> connection(new ServiceConnection());
  connection->socket_ = std::make_shared<Socket>();
  connection->socket_->fd = std::move(fd);
  connection->stopFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // The release callback holds the socket weakly: lock() keeps the descriptor open for the length
  // of one send, and once the socket is gone the Release is skipped. Its request id is 0 because
  // no reply is awaited.
  std::weak_ptr<Socket> socket = connection->socket_;
  connection->channel_ = std::make_unique<PeerChannel>(PeerChannel::kWriterLimits, [socket](uint64_t bufferID) {
    if (auto s = socket.lock()) s->send(wire::encode(wire::Type::Release, 0, wire::BufferNote{bufferID}));
  });
  // Must be true before the thread starts, or readLoop() would return at once and drop the
  // channel.
  connection->open_ = true;
  // The thread gets a raw pointer because a shared one would keep the connection alive, and the
  // destructor that joins the thread would not run.
  connection->reader_ = std::thread([raw = connection.get()] { raw->readLoop(); });
  // Needs the running reader, since the greeting's reply arrives through it. On failure the
  // destructor joins the thread.
  if (!connection->sayHello(role, error)) return nullptr;
  return connection;
}

// The reader uses the members until it is joined, so the join comes before they are destroyed. The
// eventfd ends its poll() even if close() returned early because open_ was already false.
ServiceConnection::~ServiceConnection() {
  close();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(stopFd_.get(), &one, sizeof one);
  if (reader_.joinable()) reader_.join();
}

void ServiceConnection::close() {
  // Only the call that turns open_ false goes on, so closing again does nothing.
  if (!open_.exchange(false)) return;
  // Wakes the reader's poll() but keeps the descriptor number taken until the socket is destroyed.
  shutdown(socket_->fd.get(), SHUT_RDWR);
  // Without this lock the notification could fall between a waiter's check of open_ and its sleep,
  // and the waiter would stay there until its timeout.
  std::lock_guard lock(replyMutex_);
  replyArrived_.notify_all();
}

void ServiceConnection::closeWithReason(const char* reason) {
  // A connection that is already closed logs no second reason.
  if (open_) logger().notice("camera service connection closed: %s", reason);
  close();
}

bool ServiceConnection::sayHello(wire::Role role, std::string* error) {
  const auto reply = request(wire::encode(wire::Type::Hello, nextRequestID(), wire::Hello{static_cast<uint32_t>(role), 0}));
  std::string reason;
  const auto body = reply && reply->first.type == static_cast<uint16_t>(wire::Type::HelloReply)
                        ? wire::decodeBody<wire::HelloReply>(reinterpret_cast<const unsigned char*>(reply->second.data()),
                                                             reply->second.size(), &reason)
                        : std::nullopt;
  if (!body || body->status != kNoError) {
    {
      // handle() stores refusal_ before it turns open_ false, both under this lock, so a greeting
      // cut short by a refusal finds the words here.
      std::lock_guard lock(replyMutex_);
      if (error)
        *error = refusal_.empty() ? "the camera service did not answer the greeting"
                                  : "the camera service refused the connection: " + refusal_;
    }
    close();  // takes replyMutex_ itself
    return false;
  }
  return true;
}

// Sends a request and waits for the reply with the same id: the whole reply datagram.
std::optional<std::pair<wire::Header, std::string>> ServiceConnection::request(const wire::Message& message) {
  // Held until the reply is in or given up, since awaitedRequest_ and reply_ have room for one
  // request. Other callers queue here, so their total wait can exceed one timeout.
  std::lock_guard serial(requestMutex_);
  wire::Header header;
  std::memcpy(&header, message.bytes, sizeof header);
  std::unique_lock lock(replyMutex_);
  if (!open_) return std::nullopt;
  // Set before sending, with replyMutex_ held until the wait begins, so that even an immediate
  // reply is matched.
  awaitedRequest_ = header.requestID;
  reply_.reset();
  if (!socket_->send(message)) {
    // A service that refused us may have hung up before our first request went out: its reason
    // is still queued for the reader, which ends the connection once it has read it. Shutting
    // the socket down now would throw that reason away.
    replyArrived_.wait_for(lock, std::chrono::milliseconds(kRefusalGraceMs), [&] { return !open_; });
    // closeWithReason() ends in close(), which locks replyMutex_ again.
    lock.unlock();
    closeWithReason("the camera service does not take requests");
    return std::nullopt;
  }
  // False only on a timeout. If the connection closed meanwhile it is true with reply_ still
  // empty, and the request fails without closing anything again.
  const bool answered = replyArrived_.wait_for(lock, std::chrono::milliseconds(kReplyTimeoutMs),
                                               [&] { return reply_.has_value() || !open_; });
  // A reply that comes too late now matches nothing, as handle() ignores id 0.
  awaitedRequest_ = 0;
  if (!reply_) {
    lock.unlock();
    if (!answered) closeWithReason("the camera service did not answer in time");
    return std::nullopt;
  }
  auto result = std::move(reply_);
  reply_.reset();
  return result;
}

OSStatus ServiceConnection::getProperty(ObjectID object, const PropertyAddress& address, wire::ValueType* type,
                                        std::string* value) {
  const auto reply = request(wire::encode(wire::Type::PropertyRequest, nextRequestID(),
                                          wire::PropertyRequest{object, address.selector, address.scope, address.element}));
  // No reply, a reply of another type and a body that does not decode all give
  // kHardwareNotRunningError. Otherwise the service's own status is returned, and *type is set
  // even if that status is an error.
  if (!reply || reply->first.type != static_cast<uint16_t>(wire::Type::PropertyReply)) return kHardwareNotRunningError;
  std::string reason;
  const auto body = wire::decodePropertyReply(reinterpret_cast<const unsigned char*>(reply->second.data()),
                                              reply->second.size(), value, &reason);
  if (!body) return kHardwareNotRunningError;
  if (type) *type = static_cast<wire::ValueType>(body->valueType);
  return body->status;
}

namespace {
// Turns a missing reply, a wrong type or an undecodable body into nullopt, which callers report as
// kHardwareNotRunningError.
template <typename Body>
std::optional<Body> replyBody(const std::optional<std::pair<wire::Header, std::string>>& reply, wire::Type type) {
  if (!reply || reply->first.type != static_cast<uint16_t>(type)) return std::nullopt;
  return wire::decodeBody<Body>(reinterpret_cast<const unsigned char*>(reply->second.data()), reply->second.size(),
                                nullptr);
}
}  // namespace

OSStatus ServiceConnection::startStream(ObjectID device, ObjectID stream) {
  const auto body = replyBody<wire::StatusReply>(
      request(wire::encode(wire::Type::StartStream, nextRequestID(), wire::StreamRequest{device, stream})),
      wire::Type::StatusReply);
  return body ? body->status : kHardwareNotRunningError;
}

OSStatus ServiceConnection::stopStream(ObjectID device, ObjectID stream) {
  const auto body = replyBody<wire::StatusReply>(
      request(wire::encode(wire::Type::StopStream, nextRequestID(), wire::StreamRequest{device, stream})),
      wire::Type::StatusReply);
  return body ? body->status : kHardwareNotRunningError;
}

OSStatus ServiceConnection::copyBufferQueue(ObjectID stream, uint32_t* capacity) {
  const auto body = replyBody<wire::QueueReply>(
      request(wire::encode(wire::Type::CopyBufferQueue, nextRequestID(), wire::QueueRequest{stream, 0})),
      wire::Type::QueueReply);
  if (!body) return kHardwareNotRunningError;
  // Written whenever the reply decodes, so look at the status before using it.
  if (capacity) *capacity = body->capacity;
  return body->status;
}

PeerChannel::SendOutcome ServiceConnection::sendFrame(const PeerChannel::OutgoingFrame& frame,
                                                      const media::SampleBuffer& sample) {
  if (!open_) return PeerChannel::SendOutcome::Failed;
  std::lock_guard lock(channelMutex_);
  // readLoop() drops the channel as it ends, possibly after the check of open_ above.
  if (!channel_) return PeerChannel::SendOutcome::Failed;
  return channel_->sendFrame(socket_->fd.get(), frame, sample);
}

void ServiceConnection::setFrameHandler(FrameHandler handler) {
  // handle() holds this mutex while a handler runs, so setting one waits for a running call to
  // return, after which the old handler is not called again. A handler that sets a handler would
  // deadlock.
  std::lock_guard lock(handlerMutex_);
  frameHandler_ = std::move(handler);
}

void ServiceConnection::setNoteHandler(NoteHandler handler) {
  std::lock_guard lock(handlerMutex_);
  noteHandler_ = std::move(handler);
}

void ServiceConnection::readLoop() {
  unsigned char buffer[wire::kMaxMessageSize];
  pollfd fds[2] = {{socket_->fd.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
  while (open_) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    while (open_) {
      // Fresh for each datagram, so no descriptor or flag carries over from the last one.
      Datagram datagram;
      datagram.data = buffer;
      datagram.capacity = sizeof buffer;
      const auto result = receiveDatagram(socket_->fd.get(), datagram);
      if (result == ReceiveResult::WouldBlock) break;
      if (result != ReceiveResult::Received) {
        closeWithReason("the camera service went away");
        break;
      }
      std::string breach;
      if (datagram.truncated) breach = "oversized message";
      else if (datagram.extraDescriptors) breach = "unexpected descriptors";
      else handle(buffer, datagram.size, std::move(datagram.fd), &breach);
      // The breach text decides, not handle()'s return value, so a branch that rejects a message
      // has to fill it in.
      if (!breach.empty()) {
        logger().error("camera service broke the protocol: %s", breach.c_str());
        close();
      }
    }
  }
  // Buffers mapped from the service are let go with the connection.
  std::lock_guard lock(channelMutex_);
  channel_.reset();
}

bool ServiceConnection::handle(const unsigned char* data, size_t size, UniqueFd fd, std::string* breach) {
  const auto header = wire::decodeHeader(data, size, breach);
  if (!header) return false;
  const auto type = static_cast<wire::Type>(header->type);
  // The descriptor is owned by this call, so it is closed on return unless a frame passes it on to
  // the channel.
  if (fd.valid() && type != wire::Type::Frame) {
    *breach = "descriptor on a message that carries none";
    return false;
  }
  switch (type) {
    case wire::Type::HelloReply:
    case wire::Type::PropertyReply:
    case wire::Type::StatusReply:
    case wire::Type::QueueReply: {
      std::lock_guard lock(replyMutex_);
      // For example, if request 7 has given up, awaitedRequest_ is 0 and a late reply 7 is dropped
      // without counting as a breach.
      if (header->requestID != 0 && header->requestID == awaitedRequest_) {
        // Copied because the reader reuses its buffer for the next datagram.
        reply_.emplace(*header, std::string(reinterpret_cast<const char*>(data), size));
        replyArrived_.notify_all();
      }
      return true;
    }
    case wire::Type::Frame: {
      const auto message = wire::decodeBody<wire::Frame>(data, size, breach);
      if (!message) return false;
      std::optional<PeerChannel::IncomingFrame> frame;
      {
        // Released before the handler runs, so a slow handler does not hold up sendFrame().
        std::lock_guard lock(channelMutex_);
        if (!channel_) return true;
        frame = channel_->receiveFrame(*message, std::move(fd), breach);
      }
      if (!frame) return false;
      std::lock_guard lock(handlerMutex_);
      if (frameHandler_) frameHandler_(*frame);
      return true;
    }
    case wire::Type::Release:
    case wire::Type::Forget: {
      const auto note = wire::decodeBody<wire::BufferNote>(data, size, breach);
      if (!note) return false;
      std::lock_guard lock(channelMutex_);
      if (!channel_) return true;
      return type == wire::Type::Release ? channel_->onRelease(note->bufferID, breach)
                                         : channel_->onForget(note->bufferID, breach);
    }
    case wire::Type::Refused: {
      const auto refusal = wire::decodeBody<wire::Refusal>(data, size, breach);
      if (!refusal) return false;
      const std::string text = wire::refusalText(*refusal);
      logger().notice("the camera service refused the connection: %s", text.c_str());
      std::lock_guard lock(replyMutex_);
      refusal_ = text;
      // Set directly because close() would lock replyMutex_ again and deadlock.
      open_ = false;
      replyArrived_.notify_all();
      return true;
    }
    case wire::Type::Dequeued:
    case wire::Type::ScheduledOutput:
    case wire::Type::QueueTaken: {
      const auto note = wire::decodeBody<wire::SequenceNote>(data, size, breach);
      if (!note) return false;
      std::lock_guard lock(handlerMutex_);
      // The three notes share one body, so the type tells the handler which one came.
      if (noteHandler_) noteHandler_(type, *note);
      return true;
    }
    default: *breach = std::string("unexpected ") + wire::typeName(type) + " message"; return false;
  }
}

}  // namespace tamberlo::cmio
