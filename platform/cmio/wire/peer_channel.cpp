/*
 * Tracks the buffers a peer has been sent and those it has sent us. sendFrame records each image
 * message that went out in sent_, onRelease takes one use out again, and takeBackHoldsOlderThan
 * only moves uses from holds to takenBack, so unreleasedTotal_ stays the sum of unreleased() over
 * sent_. An entry leaves sent_ only when it has no unreleased use. In the other direction
 * receiveFrame fills mapped_ and onForget removes from it, while frames already handed out keep
 * their buffer alive through their Use.
 */
#include "platform/cmio/wire/peer_channel.h"

#include <mutex>

#include "platform/media/media_time.h"
#include "shared/camera_identity.h"

namespace tamberlo::cmio {
namespace {

// A received buffer is handed out as one Frame per message (a "use"), each with its own
// reference count, so that dropping a use can be told to the sender. Uses of an imported buffer
// are therefore not the buffer's own reference; this registry lets a sender that forwards such a
// use still see when the imported buffer itself is gone.
class ImportedBuffers {
 public:
  static ImportedBuffers& shared() {
    // Never deleted, so the registry stays usable while other static objects are being destroyed.
    static ImportedBuffers* registry = new ImportedBuffers();
    return *registry;
  }
  void add(const media::Frame& buffer) {
    std::lock_guard lock(mutex_);
    // Expired entries are swept only here, so the map does not grow with buffers that are long
    // gone.
    for (auto it = buffers_.begin(); it != buffers_.end();) it = it->second.expired() ? buffers_.erase(it) : ++it;
    buffers_[buffer.get()] = buffer;
  }
  std::weak_ptr<media::PixelBuffer> liveness(const media::Frame& frame) {
    std::lock_guard lock(mutex_);
    auto it = buffers_.find(frame.get());
    // A buffer that was not imported has no entry, so its frame's own reference count tells when
    // it is gone.
    if (it != buffers_.end() && !it->second.expired()) return it->second;
    return frame;
  }

 private:
  std::mutex mutex_;
  // Weak references, so being listed here does not keep a buffer mapped.
  std::unordered_map<const media::PixelBuffer*, std::weak_ptr<media::PixelBuffer>> buffers_;
};

struct Use {
  media::Frame buffer;
  PeerChannel::ReleaseUse release;
  uint64_t bufferID = 0;
  // The release runs before the members are destroyed, so `buffer` is still referenced during the
  // call.
  ~Use() {
    if (release) release(bufferID);
  }
};

media::MediaTime timeFrom(int64_t value, int32_t timescale, uint32_t flags) {
  // The values come from the peer; a timescale of zero or less is turned into an invalid time even
  // when the valid flag is set.
  if (timescale <= 0 || !(flags & media::MediaTime::kValid)) return media::MediaTime::invalid();
  return media::MediaTime{value, timescale, flags};
}

}  // namespace

bool isCameraFrameGeometry(uint32_t width, uint32_t height, uint32_t pixelFormat, uint32_t bytesPerRow) {
  // The width is compared first, so width * 4 cannot overflow. For 1280 pixels a row may take 5120
  // to 9216 bytes.
  return width == static_cast<uint32_t>(camera::kFrameWidth) && height == static_cast<uint32_t>(camera::kFrameHeight) &&
         pixelFormat == camera::kPixelFormatBGRA && bytesPerRow >= width * 4 && bytesPerRow <= width * 4 + 4096;
}

bool PeerChannel::sendForget(int socket, uint64_t bufferID) {
  const auto message = wire::encode(wire::Type::Forget, 0, wire::BufferNote{bufferID});
  return wasSent(sendDatagram(socket, message.bytes, message.size));
}

void PeerChannel::forgetDeadBuffers(int socket) {
  for (auto it = sent_.begin(); it != sent_.end();) {
    // The send comes last in the condition, so a Forget that did not go out leaves the entry in
    // place for the next image send to try again. A buffer with unreleased uses must stay, or the
    // peer's later release would be taken for a breach.
    if (it->second.unreleased() == 0 && it->second.liveness.expired() && sendForget(socket, it->first))
      it = sent_.erase(it);
    else
      ++it;
  }
}

bool PeerChannel::makeRoom(int socket) {
  if (sent_.size() < limits_.maxSentBuffers) return true;
  auto oldest = sent_.end();
  // Picks the least recently sent buffer among those fully released. When every buffer still has a
  // use out, there is no room and the frame is dropped.
  for (auto it = sent_.begin(); it != sent_.end(); ++it)
    if (it->second.unreleased() == 0 && (oldest == sent_.end() || it->second.lastUse < oldest->second.lastUse))
      oldest = it;
  if (oldest == sent_.end() || !sendForget(socket, oldest->first)) return false;
  sent_.erase(oldest);
  return true;
}

Result<PeerChannel::SendOutcome> PeerChannel::sendFrame(int socket, const OutgoingFrame& frame,
                                                const media::SampleBuffer& sample) {
  wire::Frame body;
  body.streamID = frame.streamID;
  body.sequence = frame.sequence;
  body.discontinuity = frame.discontinuity;
  body.hostTimeNs = frame.hostTimeNs;
  const auto& timing = sample.timing;
  body.ptsValue = timing.presentationTimeStamp.value;
  body.ptsTimescale = timing.presentationTimeStamp.timescale;
  body.ptsFlags = timing.presentationTimeStamp.flags;
  body.durationValue = timing.duration.value;
  body.durationTimescale = timing.duration.timescale;
  body.durationFlags = timing.duration.flags;

  const media::Frame& image = sample.imageBuffer;
  if (!image) {
    const auto message = wire::encode(wire::Type::Frame, 0, body);
    const auto result = sendDatagram(socket, message.bytes, message.size);
    if (!result) return result.error();
    return *result == SendResult::Sent ? SendOutcome::Sent : SendOutcome::Dropped;
  }
  // Only image messages count here. With a limit of 6, a seventh image is dropped while six are
  // unreleased, including those whose hold was taken back.
  if (unreleasedTotal_ >= limits_.maxUnreleasedUses) return SendOutcome::Dropped;
  // Must run before the lookup below, since it erases from sent_ and may free a slot.
  forgetDeadBuffers(socket);

  const uint64_t id = image->bufferID();
  auto entry = sent_.find(id);
  const bool firstTime = entry == sent_.end();
  if (firstTime) {
    if (!makeRoom(socket)) return SendOutcome::Dropped;
    entry = sent_.emplace(id, SentBuffer{ImportedBuffers::shared().liveness(image), nullptr, {}, 0, 0}).first;
  }
  body.flags = wire::kFrameHasImage | (firstTime ? uint32_t{wire::kFrameHasDescriptor} : 0u);
  body.bufferID = id;
  body.width = static_cast<uint32_t>(image->width());
  body.height = static_cast<uint32_t>(image->height());
  body.bytesPerRow = static_cast<uint32_t>(image->bytesPerRow());
  body.pixelFormat = image->pixelFormat();
  const auto message = wire::encode(wire::Type::Frame, 0, body);
  const auto result = sendDatagram(socket, message.bytes, message.size, firstTime ? image->fileDescriptor() : -1);
  if (!wasSent(result)) {
    // The descriptor did not reach the peer, so the id must count as unsent; otherwise the next
    // message would name a buffer the peer never got.
    if (firstTime) sent_.erase(entry);
    if (!result) return result.error();
    return SendOutcome::Dropped;
  }
  SentBuffer& sent = entry->second;
  // One reference serves all unreleased uses of this id, so the newest frame replaces the one held
  // before.
  sent.held = image;
  sent.holds.push_back(media::hostTimeNanoseconds(media::hostTimeNow()));
  sent.lastUse = ++useClock_;
  ++unreleasedTotal_;
  return SendOutcome::Sent;
}

Result<void> PeerChannel::onRelease(uint64_t bufferID) {
  auto entry = sent_.find(bufferID);
  if (entry == sent_.end() || entry->second.unreleased() == 0)
    return wire::protocolError("released a buffer it does not hold");
  // Taken-back uses are still part of the total, so it drops in both cases below. With takenBack 2
  // and one newer hold, two releases lower takenBack and the third pops the hold.
  --unreleasedTotal_;
  SentBuffer& sent = entry->second;
  // Releases come in the order of the uses, and taken-back uses are the oldest.
  if (sent.takenBack > 0) {
    --sent.takenBack;
  } else {
    sent.holds.pop_front();
  }
  if (sent.holds.empty()) sent.held.reset();
  return {};
}

size_t PeerChannel::takeBackHoldsOlderThan(uint64_t cutoffNs) {
  if (limits_.maxHoldNs == 0) return 0;
  size_t taken = 0;
  for (auto& [id, sent] : sent_) {
    // Send times are appended in order, so the front is the oldest. One hold past the cutoff takes
    // back the newer ones too, as they share `held`; unreleasedTotal_ is left alone.
    if (sent.holds.empty() || sent.holds.front() >= cutoffNs) continue;
    taken += sent.holds.size();
    sent.takenBack += sent.holds.size();
    sent.holds.clear();
    sent.held.reset();
  }
  return taken;
}

uint64_t PeerChannel::oldestHoldNs() const {
  uint64_t oldest = 0;
  for (const auto& [id, sent] : sent_)
    if (!sent.holds.empty() && (oldest == 0 || sent.holds.front() < oldest)) oldest = sent.holds.front();
  return oldest;
}

Result<PeerChannel::IncomingFrame> PeerChannel::receiveFrame(const wire::Frame& message, UniqueFd fd) {
  IncomingFrame incoming{message.streamID, message.sequence, message.discontinuity, message.hostTimeNs, nullptr};
  media::SampleTiming timing{timeFrom(message.durationValue, message.durationTimescale, message.durationFlags),
                             timeFrom(message.ptsValue, message.ptsTimescale, message.ptsFlags),
                             media::MediaTime::invalid()};
  const bool hasImage = message.flags & wire::kFrameHasImage;
  const bool announcesDescriptor = message.flags & wire::kFrameHasDescriptor;
  if (message.flags & ~static_cast<uint32_t>(wire::kFrameHasImage | wire::kFrameHasDescriptor))
    return wire::protocolError("frame with unknown flags");
  // Past this check a valid descriptor implies an image, so the code below can go by fd.valid()
  // alone.
  if (announcesDescriptor != fd.valid() || (!hasImage && fd.valid()))
    return wire::protocolError("frame descriptor does not match its flags");
  if (!hasImage) {
    incoming.sample = std::make_shared<const media::SampleBuffer>(media::SampleBuffer{nullptr, {}, timing});
    return incoming;
  }
  if (!isCameraFrameGeometry(message.width, message.height, message.pixelFormat, message.bytesPerRow))
    return wire::protocolError("frame is not 1280 x 720 BGRA");
  auto cached = mapped_.find(message.bufferID);
  if (fd.valid()) {
    if (cached != mapped_.end()) return wire::protocolError("sent a descriptor for a buffer it already sent");
    // Checked before the import, so a peer at its limit cannot cause another mapping.
    if (mapped_.size() >= limits_.maxMappedBuffers) return wire::protocolError("too many buffers mapped at once");
    Result<media::Frame> imported = media::PixelBuffer::importSealed(std::move(fd), static_cast<int>(message.width),
                                                                     static_cast<int>(message.height),
                                                                     message.bytesPerRow, message.pixelFormat);
    if (!imported) return wire::protocolError("unusable frame buffer: " + imported.error().message);
    ImportedBuffers::shared().add(*imported);
    cached = mapped_.emplace(message.bufferID, std::move(*imported)).first;
  } else if (cached == mapped_.end()) {
    // Width, height and pixel format were already held to fixed values above, which leaves the row
    // size as the one thing that can differ from the mapped buffer.
    return wire::protocolError("named a buffer it never sent");
  } else if (cached->second->bytesPerRow() != message.bytesPerRow) {
    return wire::protocolError("frame geometry differs from its buffer");
  }
  auto use = std::make_shared<Use>();
  use->buffer = cached->second;
  use->bufferID = message.bufferID;
  use->release = releaseUse_;
  // Shares ownership with the Use but points at the buffer itself, so dropping the last copy
  // triggers the release, and ImportedBuffers finds the buffer by the same address.
  media::Frame frame(use, use->buffer.get());
  const auto description = media::makeFormatDescriptionForImageBuffer(frame);
  incoming.sample = std::make_shared<const media::SampleBuffer>(media::SampleBuffer{frame, *description, timing});
  return incoming;
}

Result<void> PeerChannel::onForget(uint64_t bufferID) {
  // Drops only the channel's reference; the buffer goes once the last Use holding it does.
  if (mapped_.erase(bufferID) == 0) return wire::protocolError("forgot a buffer it never sent");
  return {};
}

}  // namespace tamberlo::cmio
