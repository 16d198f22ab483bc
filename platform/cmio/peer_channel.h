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
//
// Threads: not thread-safe; the owner serializes every call. `releaseUse` runs on whichever
// thread drops a received frame's last reference and must not call back into the channel.
// Failures: a false / absent result with a reason means the peer broke the protocol.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/cmio/unix_socket.h"
#include "platform/cmio/wire_protocol.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::cmio {

class PeerChannel {
 public:
  struct Limits {
    size_t maxSentBuffers;      // distinct buffers the peer may have mapped from us
    size_t maxUnreleasedUses;   // Frame messages the peer has not given back
    size_t maxMappedBuffers;    // buffers we map from the peer
  };
  // The extension towards a client: a client that keeps more frames than this is not keeping up.
  static constexpr Limits kClientLimits{8, 6, 32};
  // An application towards the extension: the extension pins the application's buffers for as
  // long as any client holds them, so allow for several clients' worth.
  static constexpr Limits kWriterLimits{24, 128, 32};

  using ReleaseUse = std::function<void(uint64_t bufferID)>;
  PeerChannel(Limits limits, ReleaseUse releaseUse) : limits_(limits), releaseUse_(std::move(releaseUse)) {}
  PeerChannel(const PeerChannel&) = delete;
  PeerChannel& operator=(const PeerChannel&) = delete;

  enum class SendOutcome { Sent, Dropped, Failed };
  struct OutgoingFrame {
    uint32_t streamID = 0;
    uint64_t sequence = 0;
    uint32_t discontinuity = 0;
    uint64_t hostTimeNs = 0;
  };
  // Sends a sample buffer (with or without an image) on `socket`. Dropped: the peer is over its
  // limits or its socket is full; nothing is held for it. Failed: the socket is broken.
  SendOutcome sendFrame(int socket, const OutgoingFrame& frame, const media::SampleBuffer& sample);
  // The peer gave back one use of a buffer. False when it has none to give back.
  bool onRelease(uint64_t bufferID, std::string* error);
  size_t unreleasedUses() const { return unreleasedTotal_; }
  size_t sentBuffers() const { return sent_.size(); }

  struct IncomingFrame {
    uint32_t streamID = 0;
    uint64_t sequence = 0;
    uint32_t discontinuity = 0;
    uint64_t hostTimeNs = 0;
    media::SampleBufferRef sample;  // its image buffer is absent for a message without an image
  };
  // Turns a received Frame message (and its descriptor, owned from here on) into a sample buffer.
  std::optional<IncomingFrame> receiveFrame(const wire::Frame& message, UniqueFd fd, std::string* error);
  bool onForget(uint64_t bufferID, std::string* error);
  size_t mappedBuffers() const { return mapped_.size(); }

 private:
  struct SentBuffer {
    std::weak_ptr<media::PixelBuffer> liveness;
    media::Frame held;
    size_t unreleased = 0;
    uint64_t lastUse = 0;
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
