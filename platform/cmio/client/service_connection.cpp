/*
 * Runs one socket connection to the camera service: callers' threads send requests and frames, and
 * a reader thread receives everything that comes back. A request registers its id in awaiting_,
 * sends, and sleeps on replyArrived_ until the reader stores the matching reply or open_ turns
 * false. Frames and buffer notes go through channel_, queue notes to the installed handler.
 * replyMutex_ guards the waiting requests and the refusal, channelMutex_ the channel, and
 * handlerMutex_ the handlers. Once open_ is false the connection is never reopened; a new one has
 * to be made with open().
 */
#include "platform/cmio/client/service_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/cmio/wire/rendezvous.h"
#include "platform/log/log.h"
#include "platform/log/rate_limited_log.h"
#include "platform/base/named_thread.h"

namespace tamberlo::cmio {
namespace {

const log::Logger& logger() { return log::appLogger("camera-service"); }

// Whoever answers at the camera's socket decides how often these lines come (a service that
// refuses every connection of a program that retries, say): a few a minute are enough.
log::RateLimitedLog& peerLog() {
  // Never deleted, so a reader thread that still logs while the process exits finds it alive.
  static auto* log = new log::RateLimitedLog(logger());
  return *log;
}

}  // namespace

// The socket outlives the connection while received frames are still in use, so their
// Release can always be sent (or fail harmlessly) without touching a reused descriptor.
struct ServiceConnection::Socket {
  UniqueFd fd;
  bool send(const wire::Message& message, int descriptor = -1) const {
    return wasSent(sendDatagram(fd.get(), message.bytes, message.size, descriptor));
  }
};

Result<std::shared_ptr<ServiceConnection>> ServiceConnection::open(wire::Role role, const std::string& folderOverride,
                                                                   uint32_t* refusal) {
  // Every failure on the way to a connection carries the same status, NotRunning; only the words
  // tell the causes apart.
  auto notRunning = [](std::string words) { return statusError(ServiceStatus::NotRunning, std::move(words)); };
  const std::string folder = folderOverride.empty() ? rendezvousFolderPath() : folderOverride;
  if (auto checked = checkRendezvousFolder(folder); !checked) return notRunning(checked.error().message);
  auto fd = connectTo(socketPathIn(folder));
  if (!fd) return notRunning(fd.error().message);
  // The peer's user is checked before the greeting, so nothing is sent to a service that fails the
  // check.
  const auto peer = readPeerCredentials(fd->get());
  if (!peer || !peerIsAllowed(*peer, getuid()))
    return notRunning("the camera service in " + folder + " runs as another user");
  // The reader drains the socket until it would block and only then polls again; on a blocking
  // socket it would hang in the receive and miss stopFd_. request() also sends with replyMutex_
  // held, which must not stall.
  fcntl(fd->get(), F_SETFL, fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

  std::shared_ptr<ServiceConnection> connection(new ServiceConnection());
  connection->socket_ = std::make_shared<Socket>();
  connection->socket_->fd = std::move(*fd);
  connection->stopFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::weak_ptr<Socket> socket = connection->socket_;
  // The callback takes none of the connection's locks and holds the socket weakly, not the
  // connection. It can therefore run with channelMutex_ held or after the connection is gone, and
  // sends nothing once the socket has gone too.
  connection->channel_ = std::make_unique<PeerChannel>(PeerChannel::kWriterLimits, [socket](uint64_t bufferID) {
    if (auto s = socket.lock()) s->send(wire::encode(wire::Type::Release, 0, wire::BufferNote{bufferID}));
  });
  // Must be set before the reader starts: readLoop runs only while open_ is true and would
  // otherwise end at once and drop the channel.
  connection->open_ = true;
  // The thread gets a raw pointer, because a shared one would let the reader keep its own
  // connection alive. The destructor joins the thread, so the pointer stays valid for as long as
  // the loop runs.
  connection->reader_ = startNamedThread("tamberlo.conn", [raw = connection.get()] { raw->readLoop(); });
  // The greeting needs the reader already running, since its reply arrives through handleReply. On
  // failure the last reference goes here, and the destructor stops and joins the reader.
  if (auto greeted = connection->sayHello(role, refusal); !greeted) return std::move(greeted).error();
  return connection;
}

ServiceConnection::~ServiceConnection() {
  close();
  const uint64_t one = 1;
  // After a refusal open_ is already false, so close() returns before its shutdown. The eventfd
  // wakes the reader's poll in that case as well, and stays readable because nobody reads it.
  [[maybe_unused]] ssize_t written = write(stopFd_.get(), &one, sizeof one);
  if (reader_.joinable()) reader_.join();
}

void ServiceConnection::close() {
  // Only the call that turns open_ from true to false goes on, so close() may be called repeatedly
  // and from several threads.
  if (!open_.exchange(false)) return;
  shutdown(socket_->fd.get(), SHUT_RDWR);
  // Taking the mutex before notifying closes a gap: a waiter that has just seen open_ true still
  // holds it until it sleeps, so it cannot miss this wake-up.
  std::lock_guard lock(replyMutex_);
  replyArrived_.notify_all();
}

void ServiceConnection::closeWithReason(const char* reason) {
  // Logs only while the connection is open, so one that was refused or closed earlier gets no
  // second line. Callers must not hold replyMutex_, which close() takes.
  if (open_) peerLog().log("connections closed", log::Level::Default, "camera service connection closed: %s", reason);
  close();
}

Result<void> ServiceConnection::sayHello(wire::Role role, uint32_t* refusal) {
  const auto reply = request(wire::encode(wire::Type::Hello, nextRequestID(), wire::Hello{static_cast<uint32_t>(role), 0}));
  const bool welcomed = reply && reply->first.type == static_cast<uint16_t>(wire::Type::HelloReply) && [&] {
    const auto body = wire::decodeBody<wire::HelloReply>(reinterpret_cast<const unsigned char*>(reply->second.data()),
                                                         reply->second.size());
    return body && wire::replyStatus(body->status);
  }();
  if (welcomed) return {};
  std::string words;
  {
    std::lock_guard lock(replyMutex_);
    words = refusal_.empty() ? "the camera service did not answer the greeting"
                             : "the camera service refused the connection: " + refusal_;
    // Written only for a nonzero reason; otherwise the caller's variable keeps the value it came
    // with.
    if (refusal && refusalReason_) *refusal = refusalReason_;
  }
  close();  // takes replyMutex_ itself
  return statusError(ServiceStatus::NotRunning, words);
}

// Sends a request and waits for the reply with the same id: the whole reply datagram. Requests
// from several threads are in flight together (up to kMaxRequestsInFlight), each waiting for its
// own reply, so no thread's round trip holds up another's.
std::optional<std::pair<wire::Header, std::string>> ServiceConnection::request(const wire::Message& message) {
  wire::Header header;
  std::memcpy(&header, message.bytes, sizeof header);
  const uint32_t id = header.requestID;
  // Held from here through the send until the wait releases it. The id is registered before the
  // message leaves, and handleReply needs this mutex, so even an immediate reply finds its entry.
  std::unique_lock lock(replyMutex_);
  // The service takes only so many requests at once from one connection.
  replyArrived_.wait(lock, [&] { return awaiting_.size() < kMaxRequestsInFlight || !open_; });
  if (!open_) return std::nullopt;
  awaiting_.emplace(id, std::nullopt);
  if (!socket_->send(message)) {
    // A service that refused us may have hung up before our first request went out: its reason
    // is still queued for the reader, which ends the connection once it has read it. Shutting
    // the socket down now would throw that reason away.
    replyArrived_.wait_for(lock, std::chrono::milliseconds(kRefusalGraceMs), [&] { return !open_; });
    // The slot is given back on this path too, or requests waiting for a free one would count it
    // as taken.
    awaiting_.erase(id);
    replyArrived_.notify_all();
    lock.unlock();
    closeWithReason("the camera service does not take requests");
    return std::nullopt;
  }
  // One condition variable serves reply waiters and slot waiters alike, so each wake-up is checked
  // against this request's own id. A timeout gives up on the whole connection: closing it also
  // ends the other requests in flight.
  const bool answered = replyArrived_.wait_for(lock, std::chrono::milliseconds(kReplyTimeoutMs), [&] {
    const auto it = awaiting_.find(id);
    return (it != awaiting_.end() && it->second.has_value()) || !open_;
  });
  // A reply stored just before the connection closed is still returned. The result is empty only
  // after a timeout or when the connection closed first.
  auto result = std::move(awaiting_[id]);
  awaiting_.erase(id);
  replyArrived_.notify_all();  // a slot is free
  if (!result) {
    lock.unlock();
    if (!answered) closeWithReason("the camera service did not answer in time");
    return std::nullopt;
  }
  return result;
}

Result<ServiceConnection::PropertyData> ServiceConnection::getProperty(ObjectID object,
                                                                       const PropertyAddress& address) {
  const auto reply = request(wire::encode(wire::Type::PropertyRequest, nextRequestID(),
                                          wire::PropertyRequest{object, address.selector, address.scope, address.element}));
  // No reply, a reply of the wrong type and an undecodable one all read as NotRunning. A status
  // the service itself reports, such as an unknown property, is passed on unchanged below.
  if (!reply || reply->first.type != static_cast<uint16_t>(wire::Type::PropertyReply))
    return statusError(ServiceStatus::NotRunning);
  auto message = wire::decodePropertyReply(reinterpret_cast<const unsigned char*>(reply->second.data()),
                                           reply->second.size());
  if (!message) return statusError(ServiceStatus::NotRunning);
  if (auto answered = wire::replyStatus(message->reply.status); !answered) return std::move(answered).error();
  return PropertyData{static_cast<wire::ValueType>(message->reply.valueType), std::move(message->value)};
}

namespace {
template <typename Body>
Result<Body> replyBody(const std::optional<std::pair<wire::Header, std::string>>& reply, wire::Type type) {
  // The type is compared before decoding, so the bytes of another kind of reply are never read as
  // a Body. The status comes last, once the body is known to be whole.
  if (!reply || reply->first.type != static_cast<uint16_t>(type)) return statusError(ServiceStatus::NotRunning);
  const auto* bytes = reinterpret_cast<const unsigned char*>(reply->second.data());
  auto body = wire::decodeBody<Body>(bytes, reply->second.size());
  if (!body) return statusError(ServiceStatus::NotRunning);
  if (auto answered = wire::replyStatus(body->status); !answered) return std::move(answered).error();
  return body;
}
}  // namespace

Result<void> ServiceConnection::startStream(ObjectID device, ObjectID stream) {
  const auto body = replyBody<wire::StatusReply>(
      request(wire::encode(wire::Type::StartStream, nextRequestID(), wire::StreamRequest{device, stream})),
      wire::Type::StatusReply);
  if (!body) return body.error();
  return {};
}

Result<void> ServiceConnection::stopStream(ObjectID device, ObjectID stream) {
  const auto body = replyBody<wire::StatusReply>(
      request(wire::encode(wire::Type::StopStream, nextRequestID(), wire::StreamRequest{device, stream})),
      wire::Type::StatusReply);
  if (!body) return body.error();
  return {};
}

Result<uint32_t> ServiceConnection::copyBufferQueue(ObjectID stream) {
  const auto body = replyBody<wire::QueueReply>(
      request(wire::encode(wire::Type::CopyBufferQueue, nextRequestID(), wire::QueueRequest{stream, 0})),
      wire::Type::QueueReply);
  if (!body) return body.error();
  return body->capacity;
}

Result<PeerChannel::SendOutcome> ServiceConnection::sendFrame(const PeerChannel::OutgoingFrame& frame,
                                                              const media::SampleBuffer& sample) {
  // A quick way out without the lock. The check of channel_ below is the one that counts, because
  // the reader resets the channel under channelMutex_ when its loop ends.
  if (!open_) return statusError(ServiceStatus::NotRunning);
  std::lock_guard lock(channelMutex_);
  if (!channel_) return statusError(ServiceStatus::NotRunning);
  const auto outcome = channel_->sendFrame(socket_->fd.get(), frame, sample);
  if (!outcome) return statusError(ServiceStatus::NotRunning);
  // An outcome other than Sent is still a success here; SimpleQueue::enqueue turns it into
  // QueueFull.
  return *outcome;
}

void ServiceConnection::setFrameHandler(FrameHandler handler) {
  std::lock_guard lock(handlerMutex_);
  frameHandler_ = std::move(handler);
}

void ServiceConnection::setNoteHandler(NoteHandler handler) {
  // Handlers run with this mutex held, so replacing one waits for a call in progress on the reader
  // thread. Notes that arrive before a handler is set are dropped.
  std::lock_guard lock(handlerMutex_);
  noteHandler_ = std::move(handler);
}

void ServiceConnection::readLoop() {
  unsigned char buffer[wire::kMaxMessageSize];
  pollfd fds[2] = {{socket_->fd.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
  while (open_) {
    // Waits without a timeout. The socket's own revents are not examined, since a hang-up or error
    // shows up in the receive below.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    // Empties the socket before polling again. Testing open_ for each datagram stops the handling
    // of queued messages as soon as one of them, such as a refusal, ends the connection.
    while (open_) {
      Datagram datagram;
      datagram.data = buffer;
      datagram.capacity = sizeof buffer;
      const auto result = receiveDatagram(socket_->fd.get(), datagram);
      if (result && *result == ReceiveResult::WouldBlock) break;
      if (!result || *result != ReceiveResult::Received) {
        closeWithReason("the camera service went away");
        break;
      }
      Result<void> handled;
      // Checked before the bytes are parsed, because a truncated datagram holds only part of its
      // message.
      if (datagram.truncated) handled = wire::protocolError("oversized message");
      else if (datagram.extraDescriptors) handled = wire::protocolError("unexpected descriptors");
      else handled = handle(buffer, datagram.size, std::move(datagram.fd));
      if (!handled) {
        peerLog().log("protocol breaches", log::Level::Error, "camera service broke the protocol: %s",
                      handled.error().message.c_str());
        // Any breach ends the connection. Plain close() is enough, as the line above has already
        // logged the cause.
        close();
      }
    }
  }
  // Buffers mapped from the service are let go with the connection.
  std::lock_guard lock(channelMutex_);
  channel_.reset();
}

Result<void> ServiceConnection::handle(const unsigned char* data, size_t size, UniqueFd fd) {
  const auto header = wire::decodeHeader(data, size);
  if (!header) return header.error();
  const auto type = static_cast<wire::Type>(header->type);
  // Only Frame may bring a descriptor; on any other type it is a breach, even if the message
  // itself is well formed.
  if (fd.valid() && type != wire::Type::Frame) return wire::protocolError("descriptor on a message that carries none");
  switch (type) {
    case wire::Type::HelloReply:
    case wire::Type::PropertyReply:
    case wire::Type::StatusReply:
    case wire::Type::QueueReply: return handleReply(*header, data, size);
    case wire::Type::Frame: return handleFrame(data, size, std::move(fd));
    case wire::Type::Release:
    case wire::Type::Forget: return handleBufferNote(type, data, size);
    case wire::Type::Refused: return handleRefusal(data, size);
    case wire::Type::Dequeued:
    case wire::Type::ScheduledOutput:
    case wire::Type::QueueTaken: return handleQueueNote(type, data, size);
    default: return wire::protocolError(std::string("unexpected ") + wire::typeName(type) + " message");
  }
}

// A reply goes to the request waiting for it; a late one (its request timed out) is dropped.
Result<void> ServiceConnection::handleReply(const wire::Header& header, const unsigned char* data, size_t size) {
  std::lock_guard lock(replyMutex_);
  // Id 0 never matches a request. An entry that already holds a reply is left alone, so the first
  // of two replies with one id wins. An unmatched reply is not a breach and leaves the connection
  // open.
  const auto awaited = header.requestID != 0 ? awaiting_.find(header.requestID) : awaiting_.end();
  if (awaited != awaiting_.end() && !awaited->second) {
    awaited->second.emplace(header, std::string(reinterpret_cast<const char*>(data), size));
    replyArrived_.notify_all();
  }
  return {};
}

Result<void> ServiceConnection::handleFrame(const unsigned char* data, size_t size, UniqueFd fd) {
  const auto message = wire::decodeBody<wire::Frame>(data, size);
  if (!message) return message.error();
  // Lets the result be built under channelMutex_ and used after it is released, so a frame handler
  // can call sendFrame, which takes the same mutex.
  std::optional<Result<PeerChannel::IncomingFrame>> frame;
  {
    std::lock_guard lock(channelMutex_);
    if (!channel_) return {};
    frame.emplace(channel_->receiveFrame(*message, std::move(fd)));
  }
  if (!*frame) return frame->error();
  std::lock_guard lock(handlerMutex_);
  if (frameHandler_) frameHandler_(frame->value());
  return {};
}

Result<void> ServiceConnection::handleBufferNote(wire::Type type, const unsigned char* data, size_t size) {
  const auto note = wire::decodeBody<wire::BufferNote>(data, size);
  if (!note) return note.error();
  std::lock_guard lock(channelMutex_);
  if (!channel_) return {};
  // Release is the message this side sends through the channel's callback, here coming the other
  // way for a buffer this side sent.
  return type == wire::Type::Release ? channel_->onRelease(note->bufferID) : channel_->onForget(note->bufferID);
}

// The service will not serve this connection: the reason is kept for the waiting request to
// tell, and the connection counts as closed from here on.
Result<void> ServiceConnection::handleRefusal(const unsigned char* data, size_t size) {
  const auto refusal = wire::decodeBody<wire::Refusal>(data, size);
  if (!refusal) return refusal.error();
  const std::string text = wire::refusalText(*refusal);
  peerLog().log("refusals", log::Level::Default, "the camera service refused the connection: %s", text.c_str());
  // The reason and open_ change under one lock, so a request woken by the closing finds the
  // refusal already stored for sayHello to read. close() is not called here because it takes the
  // same mutex.
  std::lock_guard lock(replyMutex_);
  refusal_ = text;
  refusalReason_ = refusal->reason;
  open_ = false;
  replyArrived_.notify_all();
  return {};
}

Result<void> ServiceConnection::handleQueueNote(wire::Type type, const unsigned char* data, size_t size) {
  const auto note = wire::decodeBody<wire::SequenceNote>(data, size);
  if (!note) return note.error();
  std::lock_guard lock(handlerMutex_);
  // Runs on the reader thread, so a handler must not make a request on this connection: the reply
  // could not be read until the handler returned, and the request would time out and close the
  // connection.
  if (noteHandler_) noteHandler_(type, *note);
  return {};
}

}  // namespace tamberlo::cmio
