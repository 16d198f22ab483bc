// The frame bookkeeping of one connection, the same on both ends of the camera service.
//
// Sending: a buffer's memfd goes to the peer once; later sends name it by id. Every Frame message
// is one "use" that the peer must give back with a Release; until then the sender keeps a
// reference to the buffer on the peer's behalf, so the buffer's pool cannot reuse it while the
// peer may still read it. When the sender will not name a buffer again (it is gone, or the table
// is full) it sends Forget and the peer unmaps it.
//
// Receiving: descriptors are imported only after their seals, size and geometry are checked
// (PixelBuffer::importSealed), mappings are kept per id until Forget, and each received message
// becomes a Frame whose last reference sends the Release through `releaseUse`.
//
// Limits keep a hostile or stuck peer from making this side hold or map without bound: at most
// maxSentBuffers distinct buffers and maxUnreleasedUses unreleased messages per peer (beyond
// that frames to it are dropped), at most maxMappedBuffers mappings from a peer (beyond that the
// peer is in breach). Every sender's maxSentBuffers stays below every receiver's maxMappedBuffers.
// With maxHoldNs, the owner takes back (takeBackHoldsOlderThan) the reference it keeps for a use
// the peer has not released in that time: the buffer may then go back to its pool while the
// peer still has it mapped, which is the price of keeping it too long. The use still counts
// against the peer's allowance until it is released, so a peer that never releases is sent
// nothing more and pins nothing.
//
// Threads: not thread-safe; the owner serializes every call. `releaseUse` runs on whichever
// thread drops a received frame's last reference and must not call back into the channel.
// Failures: onRelease, receiveFrame and onForget fail when the peer broke the protocol (an Error
// with the posix code EPROTO whose words say how); sendFrame fails when the socket is broken (the
// errno Error of the send).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/cmio/wire/unix_socket.h"
#include "platform/cmio/wire/wire_protocol.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::cmio {

class PeerChannel {
 public:
  struct Limits {
    size_t maxSentBuffers;      // distinct buffers the peer may have mapped from us
    size_t maxUnreleasedUses;   // Frame messages the peer has not given back
    size_t maxMappedBuffers;    // buffers we map from the peer
    uint64_t maxHoldNs;         // how long a use may pin its buffer; 0: until released
  };
  // The extension towards a client: a client that keeps more frames than this is not keeping up.
  // Every client is sent the same tick's frame, so with holds bounded in time, all clients
  // together pin at most the buffers of the last half second's ticks, however many they are.
  static constexpr Limits kClientLimits{8, 6, 32, 500'000'000};
  // An application towards the extension: the extension keeps the latest frame for as long as
  // nothing newer comes (indefinitely), plus those its clients still hold, so holds have no age
  // bound here; the buffer count allows for half a second of ticks and some to spare.
  static constexpr Limits kWriterLimits{24, 128, 32, 0};

  using ReleaseUse = std::function<void(uint64_t bufferID)>;
  PeerChannel(Limits limits, ReleaseUse releaseUse) : limits_(limits), releaseUse_(std::move(releaseUse)) {}
  PeerChannel(const PeerChannel&) = delete;
  PeerChannel& operator=(const PeerChannel&) = delete;

  enum class SendOutcome { Sent, Dropped };
  struct OutgoingFrame {
    uint32_t streamID = 0;
    uint64_t sequence = 0;
    uint32_t discontinuity = 0;
    uint64_t hostTimeNs = 0;
  };
  // Sends a sample buffer (with or without an image) on `socket`. Dropped: the peer is over its
  // limits or its socket is full; nothing is held for it. An error: the socket is broken.
  Result<SendOutcome> sendFrame(int socket, const OutgoingFrame& frame, const media::SampleBuffer& sample);
  // The peer gave back one use of a buffer. An error when it has none to give back.
  Result<void> onRelease(uint64_t bufferID);
  size_t unreleasedUses() const { return unreleasedTotal_; }
  size_t sentBuffers() const { return sent_.size(); }
  // Drops the references kept for every buffer whose oldest unreleased use was sent before
  // `cutoffNs` (host time); returns how many uses that took back. The peer may still release
  // them later. Does nothing without maxHoldNs.
  size_t takeBackHoldsOlderThan(uint64_t cutoffNs);
  // The host time at which the oldest use that still pins a buffer was sent; 0 when none does.
  uint64_t oldestHoldNs() const;
  const Limits& limits() const { return limits_; }

  struct IncomingFrame {
    uint32_t streamID = 0;
    uint64_t sequence = 0;
    uint32_t discontinuity = 0;
    uint64_t hostTimeNs = 0;
    media::SampleBufferRef sample;  // its image buffer is absent for a message without an image
  };
  // Turns a received Frame message (and its descriptor, owned from here on) into a sample buffer.
  Result<IncomingFrame> receiveFrame(const wire::Frame& message, UniqueFd fd);
  // The peer will not name this buffer again. An error when it never sent it.
  Result<void> onForget(uint64_t bufferID);
  size_t mappedBuffers() const { return mapped_.size(); }

 private:
  struct SentBuffer {
    std::weak_ptr<media::PixelBuffer> liveness;
    media::Frame held;             // kept for the peer while `holds` is not empty
    std::deque<uint64_t> holds;    // send times (host ns) of unreleased uses that pin `held`
    size_t takenBack = 0;          // unreleased uses whose reference was taken back
    uint64_t lastUse = 0;
    size_t unreleased() const { return holds.size() + takenBack; }
  };
  bool sendForget(int socket, uint64_t bufferID);
  void forgetDeadBuffers(int socket);
  bool makeRoom(int socket);

  const Limits limits_;
  ReleaseUse releaseUse_;
  std::unordered_map<uint64_t, SentBuffer> sent_;
  size_t unreleasedTotal_ = 0;
  uint64_t useClock_ = 0;
  std::unordered_map<uint64_t, media::Frame> mapped_;
};

// True when a frame is one the camera carries: 1280 × 720 'BGRA' with plausible rows.
bool isCameraFrameGeometry(uint32_t width, uint32_t height, uint32_t pixelFormat, uint32_t bytesPerRow);

}  // namespace tamberlo::cmio
