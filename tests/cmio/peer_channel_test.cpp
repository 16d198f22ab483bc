// Frame bookkeeping between two ends of a socket pair, in-process.
#include "platform/cmio/wire/peer_channel.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/media/media_time.h"

using namespace tamberlo;
using namespace tamberlo::cmio;

namespace {

// Joins two channels in one process. Frame and Forget messages travel from sender to receiver over
// the socket, while releases come back through the releases vector. Nothing moves on its own: a
// test has to call pump() to deliver either direction.
class PeerChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so one receive yields one whole message.
    // SOCK_NONBLOCK lets pump() stop once the queue is empty instead of hanging the test.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    senderFd.reset(pair[0]);
    receiverFd.reset(pair[1]);
  }

  // Delivers every waiting datagram to the receiving channel; Release/Forget go where they belong.
  std::vector<PeerChannel::IncomingFrame> pump() {
    std::vector<PeerChannel::IncomingFrame> frames;
    unsigned char buffer[wire::kMaxMessageSize];
    while (true) {
      Datagram d;
      d.data = buffer;
      d.capacity = sizeof buffer;
      const auto received = receiveDatagram(receiverFd.get(), d);
      if (!received || *received != ReceiveResult::Received) break;
      const auto header = wire::decodeHeader(buffer, d.size);
      EXPECT_TRUE(header);
      if (header->type == static_cast<uint16_t>(wire::Type::Frame)) {
        // Counted before the descriptor is moved into receiveFrame below, after which d.fd no
        // longer owns it.
        descriptorsSeen += d.fd.valid();
        auto frame = receiver.receiveFrame(*wire::decodeBody<wire::Frame>(buffer, d.size), std::move(d.fd));
        EXPECT_TRUE(frame) << frame.error().message;
        // The copy in frames keeps the use alive after the local one goes out of scope; the use
        // ends when the test drops the returned vector.
        if (frame) frames.push_back(*frame);
      } else if (header->type == static_cast<uint16_t>(wire::Type::Forget)) {
        const auto forgotten = receiver.onForget(wire::decodeBody<wire::BufferNote>(buffer, d.size)->bufferID);
        EXPECT_TRUE(forgotten) << forgotten.error().message;
      }
    }
    // Holds what the receiver's callback has queued up to now. Frames a test drops after pump()
    // returns are queued too late for this loop, so their releases reach the sender only at the
    // next pump().
    for (uint64_t id : releases) {
      const auto released = sender.onRelease(id);
      EXPECT_TRUE(released) << released.error().message;
    }
    releases.clear();
    return frames;
  }

  // The outcome of sending the frame as the sequence'th; a broken socket fails the test.
  PeerChannel::SendOutcome send(const media::Frame& frame, uint64_t sequence) {
    const auto outcome = sender.sendFrame(senderFd.get(), {3, sequence, 0, 0}, sampleOf(frame));
    if (outcome) return *outcome;
    // ADD_FAILURE rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    ADD_FAILURE() << "the socket broke: " << outcome.error().message;
    return PeerChannel::SendOutcome::Dropped;
  }

  media::SampleBuffer sampleOf(const media::Frame& frame) {
    return {frame, *media::makeFormatDescriptionForImageBuffer(frame),
            {media::MediaTime::make(1, 30), media::hostTimeNow(), media::MediaTime::invalid()}};
  }

  UniqueFd senderFd, receiverFd;
  // Declared before receiver, whose callback writes here, so it is destroyed after it.
  std::vector<uint64_t> releases;
  int descriptorsSeen = 0;
  PeerChannel sender{PeerChannel::kClientLimits, [](uint64_t) {}};
  PeerChannel receiver{PeerChannel::kWriterLimits, [this](uint64_t id) { releases.push_back(id); }};
};

TEST_F(PeerChannelTest, BufferCrossesOnceThenByIdAndIsHeldUntilReleased) {
  media::Frame frame = media::createPixelBuffer(1280, 720).value();
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(send(frame, static_cast<uint64_t>(i)), PeerChannel::SendOutcome::Sent);
  EXPECT_GT(frame.use_count(), 1) << "the sender holds the buffer for its peer";
  auto frames = pump();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(descriptorsSeen, 1) << "the descriptor goes once per buffer";
  EXPECT_EQ(receiver.mappedBuffers(), 1u);
  EXPECT_EQ(frames[0].sample->imageBuffer.get(), frames[2].sample->imageBuffer.get()) << "mapped once";
  EXPECT_EQ(sender.unreleasedUses(), 3u);
  // Dropping the frames only queues their ids; the pump() that follows hands them to the sender
  // and brings the count from 3 to 0.
  frames.clear();  // every use given back
  pump();
  EXPECT_EQ(sender.unreleasedUses(), 0u);
  EXPECT_EQ(frame.use_count(), 1) << "released by the peer, back to its owner";
}

TEST_F(PeerChannelTest, PeerThatKeepsFramesIsSentNoMoreThanItsAllowance) {
  media::Frame frame = media::createPixelBuffer(1280, 720).value();
  size_t sent = 0, dropped = 0;
  // No pump() runs in this loop, so no release comes back and the allowance can only shrink.
  for (int i = 0; i < 20; ++i) {
    const auto outcome = send(frame, static_cast<uint64_t>(i));
    (outcome == PeerChannel::SendOutcome::Sent ? sent : dropped)++;
  }
  EXPECT_EQ(sent, PeerChannel::kClientLimits.maxUnreleasedUses);
  EXPECT_EQ(dropped, 20 - sent);
}

TEST_F(PeerChannelTest, GoneBuffersAreForgottenAndTheTableStaysBounded) {
  for (size_t i = 0; i < PeerChannel::kClientLimits.maxSentBuffers * 3; ++i) {
    media::Frame frame = media::createPixelBuffer(1280, 720).value();
    ASSERT_EQ(send(frame, i), PeerChannel::SendOutcome::Sent);
    // The returned vector dies at the end of this statement, after the release loop has run, so
    // each buffer's release reaches the sender one round later.
    pump();  // received, used and released at once
    frame.reset();
  }
  // Delivers the release left over from the last round.
  pump();
  EXPECT_LE(sender.sentBuffers(), PeerChannel::kClientLimits.maxSentBuffers);
  // Measured against the sender's limit, not the receiver's own kWriterLimits, as Forget messages
  // are what tell the receiver to drop a buffer.
  EXPECT_LE(receiver.mappedBuffers(), PeerChannel::kClientLimits.maxSentBuffers);
}

// A peer that keeps frames past the bound no longer pins them, yet they still count against its
// allowance and it may still give them back.
TEST_F(PeerChannelTest, HoldsPastTheBoundAreTakenBackAndStillCount) {
  media::Frame first = media::createPixelBuffer(1280, 720).value();
  media::Frame second = media::createPixelBuffer(1280, 720).value();
  ASSERT_EQ(send(first, 1), PeerChannel::SendOutcome::Sent);
  ASSERT_EQ(send(first, 2), PeerChannel::SendOutcome::Sent);
  auto kept = pump();
  ASSERT_EQ(kept.size(), 2u);
  // One past a clock reading taken after both sends of first, so those uses count as older even if
  // the clock has not advanced since.
  const uint64_t afterFirst = media::hostTimeNanoseconds(media::hostTimeNow()) + 1;
  ASSERT_EQ(send(second, 3), PeerChannel::SendOutcome::Sent);
  auto keptSecond = pump();
  EXPECT_NE(sender.oldestHoldNs(), 0u);

  // Counts uses, not buffers: first was sent twice, as 1 and 2, while second went out after the
  // cutoff.
  EXPECT_EQ(sender.takeBackHoldsOlderThan(afterFirst), 2u) << "only the buffer whose uses are old";
  // True even though kept is still alive, since the receiver's frames don't share ownership of
  // this handle.
  EXPECT_EQ(first.use_count(), 1) << "the first buffer is free for its owner again";
  EXPECT_GT(second.use_count(), 1) << "the young use still pins its buffer";
  EXPECT_EQ(sender.unreleasedUses(), 3u) << "taken-back uses still count against the allowance";

  // The first buffer goes out again and pins it anew; the old uses are given back first.
  ASSERT_EQ(send(first, 4), PeerChannel::SendOutcome::Sent);
  auto keptAgain = pump();
  // Queues two releases for first. A release carries only the buffer id, not which use ended, so
  // the sender has to settle the taken-back uses before the new one; 4 unreleased uses become 2.
  kept.clear();
  pump();
  EXPECT_GT(first.use_count(), 1) << "the new use still pins the buffer after the old ones came back";
  keptAgain.clear();
  keptSecond.clear();
  pump();
  EXPECT_EQ(sender.unreleasedUses(), 0u);
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(second.use_count(), 1);
  // Zero stands for no hold at all, the counterpart of the non-zero check made while frames were
  // out.
  EXPECT_EQ(sender.oldestHoldNs(), 0u);
}

TEST_F(PeerChannelTest, ReceiverRefusesWhatNoHonestSenderSends) {
  EXPECT_FALSE(sender.onRelease(77)) << "release of a buffer never sent";
  EXPECT_FALSE(receiver.onForget(77)) << "forget of a buffer never mapped";
  wire::Frame message;
  message.flags = wire::kFrameHasImage;
  message.bufferID = 5;
  message.width = 1280;
  message.height = 720;
  // 1280 pixels at 4 bytes each, so the row size agrees with the width and isn't a reason for
  // refusal.
  message.bytesPerRow = 5120;
  message.pixelFormat = 0x42475241;
  // An empty descriptor with an id the receiver has not mapped leaves it no buffer to use. The
  // message text is checked as well, so that a refusal for another reason doesn't pass.
  const auto unnamed = receiver.receiveFrame(message, UniqueFd());
  ASSERT_FALSE(unnamed);
  EXPECT_NE(unnamed.error().message.find("never sent"), std::string::npos) << unnamed.error().message;
  message.flags = 8 | wire::kFrameHasImage;
  EXPECT_FALSE(receiver.receiveFrame(message, UniqueFd()));
}

}  // namespace
