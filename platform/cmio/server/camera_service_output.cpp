// The fan-out of an output stream: every frame the extension sends goes to each client that has
// started the stream, without ever waiting for one, and a client that keeps frames too long
// loses the references kept for it.
#include "platform/cmio/server/camera_service_internal.h"

namespace tamberlo::cmio {

void CameraService::sendSampleBuffer(ObjectID streamID, media::SampleBufferRef sampleBuffer, uint32_t discontinuity,
                                     uint64_t hostTimeNs) {
  if (!running_ || !sampleBuffer) return;
  post([this, streamID, sampleBuffer = std::move(sampleBuffer), discontinuity, hostTimeNs] {
    const PeerChannel::OutgoingFrame frame{streamID, ++outputSequence_[streamID], discontinuity, hostTimeNs};
    std::vector<uint64_t> broken;
    for (auto& [id, c] : connections_) {
      if (!c->started.count(streamID)) continue;
      const auto sent = c->channel->sendFrame(c->fd.get(), frame, *sampleBuffer);
      if (!sent) broken.push_back(id);
      else if (*sent == PeerChannel::SendOutcome::Dropped) ++c->framesDropped;
    }
    for (uint64_t id : broken) disconnect(id, "socket failed", false);
  });
}

// A client that keeps frames past the bound loses the references kept for it, so the buffers
// can go back to the application's pool; it stays at its allowance, so it is sent nothing more
// until it gives them back.
void CameraService::takeBackOldHolds(uint64_t now) {
  for (auto& [id, c] : connections_) {
    PeerChannel& channel = *c->channel;
    const uint64_t bound = channel.limits().maxHoldNs;
    if (channel.unreleasedUses() == 0) c->holdsTakenBack = false;
    if (bound == 0 || now < bound) continue;
    const size_t taken = channel.takeBackHoldsOlderThan(now - bound);
    if (taken == 0 || c->holdsTakenBack) continue;
    c->holdsTakenBack = true;
    peerLog_.log("clients that kept frames too long", log::Level::Error,
                 "client %llu (pid %d) kept %zu frame(s) longer than %llu ms: they were taken back",
                 static_cast<unsigned long long>(id), static_cast<int>(c->peer.pid), taken,
                 static_cast<unsigned long long>(bound / 1'000'000));
  }
}

}  // namespace tamberlo::cmio
