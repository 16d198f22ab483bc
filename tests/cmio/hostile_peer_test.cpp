// Peers that break the protocol, or do not keep up, against the real extension: each is cut off
// with a log line (or simply misses frames) while everyone else is served as before.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/stream_client.h"
#include "platform/cmio/wire/rendezvous.h"
#include "platform/cmio/wire/peer_channel.h"
#include "platform/media/sample_buffer.h"
#include "shared/camera_identity.h"
#include "tests/cmio/raw_peer.h"
#include "tests/extension/camera_test_support.h"

using namespace tamberlo;
using namespace tamberlo::testing;
namespace wire = tamberlo::cmio::wire;

namespace {

UniqueFd memfd(size_t size, unsigned seals) {
  UniqueFd fd(memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return {};
  if (seals) fcntl(fd.get(), F_ADD_SEALS, seals);
  return fd;
}

constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE;
constexpr size_t kFrameBytes = 5120 * 720;

// A Frame message into the input stream with a new descriptor, buffer 1.
wire::Frame frameInto(cmio::ObjectID input) {
  wire::Frame frame;
  frame.streamID = input;
  frame.flags = wire::kFrameHasImage | wire::kFrameHasDescriptor;
  frame.bufferID = 1;
  frame.sequence = 1;
  frame.width = 1280;
  frame.height = 720;
  frame.bytesPerRow = 5120;
  frame.pixelFormat = camera::kPixelFormatBGRA;
  return frame;
}

// A greeted peer that holds the input stream's queue, as a writer does.
std::unique_ptr<RawPeer> writerOf(const std::string& folder, cmio::ObjectID input) {
  auto peer = std::make_unique<RawPeer>(cmio::socketPathIn(folder));
  EXPECT_TRUE(peer->hello());
  peer->send(wire::encode(wire::Type::CopyBufferQueue, 2, wire::QueueRequest{input, 0}));
  EXPECT_TRUE(peer->replyTo(2, 10s));
  return peer;
}

// The extension with its camera found and a client watching it. Lines a peer causes are written
// a few times a minute, so a case that looks for its own line gets an extension of its own.
struct WatchedCamera {
  ExtensionProcess extension;
  CameraObjects camera;
  std::unique_ptr<FrameRecorder> watcher;

  // False (with the reason as a test failure) when the camera cannot be watched.
  bool start() {
    EXPECT_TRUE(extension.started()) << extension.log();
    const auto found = findCamera();
    EXPECT_TRUE(found) << extension.log();
    if (!extension.started() || !found) return false;
    camera = *found;
    watcher = std::make_unique<FrameRecorder>();
    EXPECT_EQ(watcher->start(camera), cmio::ServiceStatus::Ok);
    return watcher->waitForCount(3);
  }
  void expectStillServed() {
    const size_t before = watcher->count();
    EXPECT_TRUE(watcher->waitForCount(before + 5)) << "the watcher stopped receiving";
    EXPECT_TRUE(extension.process().running());
  }
};

class HostilePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(extension.started()) << extension.log();
    auto found = findCamera();
    ASSERT_TRUE(found) << extension.log();
    camera = *found;
    ASSERT_EQ(watcher.start(camera), cmio::ServiceStatus::Ok);
    ASSERT_TRUE(watcher.waitForCount(3));
  }

  std::unique_ptr<RawPeer> writer() { return writerOf(extension.folder(), camera.input); }
  wire::Frame frameMessage() const { return frameInto(camera.input); }

  void expectOthersStillServed() {
    const size_t before = watcher.count();
    EXPECT_TRUE(watcher.waitForCount(before + 5)) << "the watcher stopped receiving";
    EXPECT_TRUE(extension.process().running());
  }

  ExtensionProcess extension;
  CameraObjects camera;
  FrameRecorder watcher;
};

TEST(HostilePeerCases, ProtocolBreachesAreDisconnectedWithALogLine) {
  struct Case {
    const char* what;
    const char* logged;  // part of the reason in the log line
    std::function<void(const CameraObjects&, RawPeer&)> attack;
    bool greet = true;
  };
  const Case cases[] = {
      {"garbage", "bad magic",
       [](auto&, RawPeer& p) {
         const char junk[64] = "GET / HTTP/1.1\r\nHost: camera\r\n\r\n";
         p.sendBytes(junk, sizeof junk);
       }},
      {"shorter than a header", "truncated", [](auto&, RawPeer& p) { p.sendBytes("TMBC", 4); }},
      {"header announcing more than came", "truncated",
       [](auto&, RawPeer& p) {
         auto message = wire::encode(wire::Type::PropertyRequest, 9, wire::PropertyRequest{1, 0, 0, 0});
         p.sendBytes(message.bytes, message.size - 6);
       }},
      {"frame body cut short", "wrong size",
       [](auto&, RawPeer& p) {
         auto message = wire::encode(wire::Type::Release, 0, wire::BufferNote{1});
         wire::Header header;
         std::memcpy(&header, message.bytes, sizeof header);
         header.type = static_cast<uint16_t>(wire::Type::Frame);
         std::memcpy(message.bytes, &header, sizeof header);
         p.send(message);
       }},
      {"request before hello", "before hello",
       [](auto&, RawPeer& p) { p.send(wire::encode(wire::Type::StartStream, 3, wire::StreamRequest{2, 3})); }, false},
      {"oversized datagram", "oversized",
       [](auto&, RawPeer& p) {
         std::string big(8192, 'x');
         p.sendBytes(big.data(), big.size());
       }},
      {"frame into a queue it does not hold", "does not hold",
       [](const CameraObjects& camera, RawPeer& p) {
         auto fd = memfd(kFrameBytes, kSeals);
         p.send(wire::encode(wire::Type::Frame, 0, frameInto(camera.input)), {fd.get()});
       }},
      {"release of a buffer never sent", "does not hold",
       [](auto&, RawPeer& p) { p.send(wire::encode(wire::Type::Release, 0, wire::BufferNote{42})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedCamera served;
    ASSERT_TRUE(served.start());
    RawPeer peer(cmio::socketPathIn(served.extension.folder()));
    ASSERT_TRUE(peer.connected());
    if (c.greet) {
      ASSERT_TRUE(peer.hello());
    }
    const size_t mark = served.extension.logSize();
    c.attack(served.camera, peer);
    EXPECT_TRUE(peer.waitForClose(10s)) << "the peer was not disconnected";
    EXPECT_TRUE(served.extension.waitForLog(std::string("disconnecting client"), 10s, mark)) << served.extension.log();
    EXPECT_TRUE(served.extension.waitForLog(c.logged, 10s, mark)) << served.extension.log();
    served.expectStillServed();
  }
}

TEST(HostilePeerCases, BadFramesAreDisconnectedAndGoodOnesAccepted) {
  struct Case {
    const char* what;
    const char* logged;
    std::function<UniqueFd()> descriptor;  // none: no descriptor
    std::function<void(wire::Frame&)> edit;
    int extraDescriptors = 0;
  };
  const Case cases[] = {
      {"pipe instead of a memfd", "not a memfd",
       [] {
         int fds[2];
         EXPECT_EQ(pipe(fds), 0);
         close(fds[1]);
         return UniqueFd(fds[0]);
       },
       nullptr},
      {"memfd without seals", "not sealed", [] { return memfd(kFrameBytes, 0); }, nullptr},
      {"memfd sealed only against growing", "not sealed", [] { return memfd(kFrameBytes, F_SEAL_GROW); }, nullptr},
      {"buffer smaller than its rows", "smaller than its rows", [] { return memfd(kFrameBytes - 4096, kSeals); }, nullptr},
      {"640 x 480 frame", "not 1280 x 720 BGRA", [] { return memfd(kFrameBytes, kSeals); },
       [](wire::Frame& f) {
         f.width = 640;
         f.height = 480;
         f.bytesPerRow = 2560;
       }},
      {"RGBA frame", "not 1280 x 720 BGRA", [] { return memfd(kFrameBytes, kSeals); },
       [](wire::Frame& f) { f.pixelFormat = 0x52474241; }},
      {"rows shorter than the width", "not 1280 x 720 BGRA", [] { return memfd(kFrameBytes, kSeals); },
       [](wire::Frame& f) { f.bytesPerRow = 1280; }},
      {"descriptor flag without a descriptor", "does not match", nullptr, nullptr},
      {"id of a buffer never sent", "never sent", nullptr,
       [](wire::Frame& f) { f.flags = wire::kFrameHasImage; }},
      {"two descriptors", "more than one descriptor", [] { return memfd(kFrameBytes, kSeals); }, nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedCamera served;
    ASSERT_TRUE(served.start());
    auto& extension = served.extension;
    auto peer = writerOf(extension.folder(), served.camera.input);
    wire::Frame frame = frameInto(served.camera.input);
    if (c.edit) c.edit(frame);
    UniqueFd fd = c.descriptor ? c.descriptor() : UniqueFd();
    std::vector<int> fds;
    if (fd.valid()) fds.push_back(fd.get());
    UniqueFd extra = memfd(kFrameBytes, kSeals);
    for (int i = 0; i < c.extraDescriptors; ++i) fds.push_back(extra.get());
    const size_t mark = extension.logSize();
    peer->send(wire::encode(wire::Type::Frame, 0, frame), fds);
    EXPECT_TRUE(peer->waitForClose(10s)) << "the peer was not disconnected";
    EXPECT_TRUE(extension.waitForLog(std::string("disconnecting client"), 10s, mark)) << extension.log();
    EXPECT_TRUE(extension.waitForLog(c.logged, 10s, mark)) << extension.log();
    served.expectStillServed();
  }

  // The same message with a proper buffer is taken: the checks above are not refusing everything.
  WatchedCamera served;
  ASSERT_TRUE(served.start());
  auto peer = writerOf(served.extension.folder(), served.camera.input);
  media::Frame good = solidFrame(0xFF0000FF);
  peer->send(wire::encode(wire::Type::Frame, 0, frameInto(served.camera.input)), {good->fileDescriptor()});
  EXPECT_FALSE(peer->waitForClose(1s));
}

// A client that starts the output stream and never reads misses frames; it is never sent more
// than its allowance of unreleased frames, and the others are not held back.
TEST_F(HostilePeerTest, ClientThatStopsReadingDelaysNobody) {
  RawPeer stalled(cmio::socketPathIn(extension.folder()));
  ASSERT_TRUE(stalled.hello());
  stalled.send(wire::encode(wire::Type::StartStream, 5, wire::StreamRequest{camera.device, camera.output}));
  ASSERT_TRUE(stalled.replyTo(5, 10s));

  const size_t before = watcher.count();
  ASSERT_TRUE(watcher.waitForCount(before + 45, 20s));
  const auto arrivals = watcher.arrivals();
  double largestGapMs = 0;
  for (size_t i = before + 1; i < arrivals.size(); ++i)
    largestGapMs = std::max(largestGapMs, std::chrono::duration<double, std::milli>(arrivals[i].at - arrivals[i - 1].at).count());
  EXPECT_LT(largestGapMs, 2000) << "the watcher was held up";

  size_t frames = 0;
  for (const auto& message : stalled.drain()) {
    wire::Header header;
    std::memcpy(&header, message.data(), sizeof header);
    frames += header.type == static_cast<uint16_t>(wire::Type::Frame);
  }
  EXPECT_GE(frames, 1u);
  EXPECT_LE(frames, cmio::PeerChannel::kClientLimits.maxUnreleasedUses);
  EXPECT_TRUE(extension.process().running());
}

// While a writer in the application's manner changes the picture every frame with buffers from
// its own pool, thirty clients start the output stream one after another and never read or
// release a frame, so that each would pin other pictures. The writer never runs out (every
// enqueue is taken) and an honest client shows each new picture from the second tick after the
// extension took it.
TEST_F(HostilePeerTest, StuckClientsHoldNoBuffersHostage) {
  const auto copied = cmio::streamCopyBufferQueue(camera.input, nullptr);
  ASSERT_EQ(cmio::statusOf(copied), cmio::ServiceStatus::Ok);
  const cmio::SimpleQueueRef queue = *copied;
  ASSERT_EQ(cmio::statusOf(cmio::deviceStartStream(camera.device, camera.input)), cmio::ServiceStatus::Ok);

  constexpr int kPictures = 150;  // five seconds at 30 per second
  constexpr uint64_t kFrameNs = 1'000'000'000 / 30 + 1;
  std::vector<uint64_t> current(kPictures);  // host time at which picture i became the held frame
  std::vector<std::optional<cmio::ServiceStatus>> enqueued(kPictures);
  std::thread writer([&] {
    const auto description = media::makeVideoFormatDescription(camera::kPixelFormatBGRA, 1280, 720);
    const auto start = Clock::now();
    for (int i = 0; i < kPictures; ++i) {
      std::this_thread::sleep_until(start + i * 33333us);
      const media::Frame frame = solidFrame(0xFF000000u | static_cast<uint32_t>(i + 1));
      const auto deadline = Clock::now() + 10s;
      while (queue->count() >= queue->capacity() && Clock::now() < deadline) std::this_thread::sleep_for(200us);
      const auto sample = media::makeReadySampleBuffer(
          frame, *description, {media::MediaTime::make(1, 10), media::hostTimeNow(), media::MediaTime::invalid()});
      enqueued[i] = cmio::statusOf(queue->enqueue(sample.value()));
      if (enqueued[i] != cmio::ServiceStatus::Ok) return;
      while (queue->lastScheduledSequence() < static_cast<uint64_t>(i + 1) && Clock::now() < deadline)
        std::this_thread::sleep_for(200us);
      if (queue->lastScheduledSequence() < static_cast<uint64_t>(i + 1)) return;
      current[i] = queue->lastScheduledHostTime();
    }
  });
  std::vector<std::unique_ptr<RawPeer>> stuck;
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(50ms);
    auto peer = std::make_unique<RawPeer>(cmio::socketPathIn(extension.folder()));
    EXPECT_TRUE(peer->hello());
    peer->send(wire::encode(wire::Type::StartStream, 5, wire::StreamRequest{camera.device, camera.output}));
    EXPECT_TRUE(peer->replyTo(5, 10s));
    stuck.push_back(std::move(peer));
  }
  writer.join();
  for (int i = 0; i < kPictures; ++i) {
    ASSERT_EQ(enqueued[i], cmio::ServiceStatus::Ok) << "picture " << i << ": the writer's buffers are held hostage";
    ASSERT_NE(current[i], 0u) << "picture " << i << ": the extension did not take it";
  }
  const uint64_t lastSent = current.back() + 3 * kFrameNs;
  ASSERT_TRUE(watcher.waitUntil([&](const auto& a) { return !a.empty() && a.back().hostTimeNs > lastSent; }));

  // Each tick from one frame period after a picture became current shows it or a newer one.
  size_t checked = 0, stale = 0;
  for (const auto& arrival : watcher.arrivals()) {
    int due = -1;
    for (int i = 0; i < kPictures && current[i] + kFrameNs < arrival.hostTimeNs; ++i) due = i;
    if (due < 0) continue;
    ++checked;
    const int shown = static_cast<int>(arrival.word & 0xFFFFFF) - 1;
    if (arrival.word == camera::kPlaceholderWord || shown < due) ++stale;
  }
  EXPECT_GE(checked, static_cast<size_t>(kPictures / 2)) << "too few frames reached the honest client to tell";
  EXPECT_EQ(stale, 0u) << "an honest client missed a change for more than two frames";
  EXPECT_TRUE(extension.waitForLog("taken back")) << extension.log();
  EXPECT_EQ(cmio::statusOf(cmio::deviceStopStream(camera.device, camera.input)), cmio::ServiceStatus::Ok);
}

// Status of a StatusReply datagram; nothing when it is not one, or its number is no status.
std::optional<cmio::ServiceStatus> replyStatus(const std::optional<std::string>& reply) {
  wire::StatusReply body{};
  if (!reply || reply->size() != sizeof(wire::Header) + sizeof body) return std::nullopt;
  std::memcpy(&body, reply->data() + sizeof(wire::Header), sizeof body);
  return wire::statusFromWire(body.status);
}

media::SampleBufferRef sampleOf(const media::Frame& frame) {
  const auto description = media::makeFormatDescriptionForImageBuffer(frame);
  return media::makeReadySampleBuffer(frame, *description,
                                      {media::MediaTime::make(1, 10), media::hostTimeNow(), media::MediaTime::invalid()})
      .value();
}

constexpr uint32_t kGreen = 0xFF00C000;
constexpr uint32_t kRed = 0xFFC00000;
constexpr uint32_t kBlue = 0xFF0000C0;

// Only the connection that holds the input stream's queue starts or stops it; a writer that
// takes the queue displaces the one before, which is told; one writer's stop never ends
// another's stream; once the input stops, no frame of it is shown again.
TEST_F(HostilePeerTest, OnlyTheQueueHolderDrivesTheInputStream) {
  auto showing = [&](uint32_t word) {
    return watcher.waitUntil([&](const auto& a) { return !a.empty() && a.back().word == word; });
  };
  auto onlyFromNowOn = [&](uint32_t word, size_t frames) {
    const size_t from = watcher.count();
    EXPECT_TRUE(watcher.waitForCount(from + frames));
    const auto arrivals = watcher.arrivals();
    size_t other = 0;
    for (size_t i = from; i < arrivals.size(); ++i) other += arrivals[i].word != word;
    return other;
  };
  const auto copied = cmio::streamCopyBufferQueue(camera.input, nullptr);
  ASSERT_EQ(cmio::statusOf(copied), cmio::ServiceStatus::Ok);
  const cmio::SimpleQueueRef queue = *copied;
  ASSERT_EQ(cmio::statusOf(cmio::deviceStartStream(camera.device, camera.input)), cmio::ServiceStatus::Ok);
  ASSERT_EQ(cmio::statusOf(queue->enqueue(sampleOf(solidFrame(kGreen)))), cmio::ServiceStatus::Ok);
  ASSERT_TRUE(showing(kGreen));

  // A peer without the queue can neither start nor stop the input, and its leaving changes nothing.
  {
    RawPeer viewer(cmio::socketPathIn(extension.folder()));
    ASSERT_TRUE(viewer.hello());
    viewer.send(wire::encode(wire::Type::StartStream, 7, wire::StreamRequest{camera.device, camera.input}));
    EXPECT_EQ(replyStatus(viewer.replyTo(7, 10s)), cmio::ServiceStatus::NotAllowed);
    viewer.send(wire::encode(wire::Type::StopStream, 8, wire::StreamRequest{camera.device, camera.input}));
    EXPECT_EQ(replyStatus(viewer.replyTo(8, 10s)), cmio::ServiceStatus::NotAllowed);
  }
  EXPECT_EQ(onlyFromNowOn(kGreen, 15), 0u) << "a peer without the queue stopped the input";

  // A second writer takes the queue: the first is told and its enqueue fails with its own error.
  RawPeer second(cmio::socketPathIn(extension.folder()));
  ASSERT_TRUE(second.hello());
  second.send(wire::encode(wire::Type::CopyBufferQueue, 2, wire::QueueRequest{camera.input, 0}));
  ASSERT_TRUE(second.replyTo(2, 10s));
  const auto deadline = Clock::now() + 10s;
  while (cmio::statusOf(queue->usable()) == cmio::ServiceStatus::Ok && Clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(cmio::statusOf(queue->usable()), cmio::ServiceStatus::TakenOver);
  EXPECT_EQ(cmio::statusOf(queue->enqueue(sampleOf(solidFrame(kGreen)))), cmio::ServiceStatus::TakenOver);
  ASSERT_TRUE(showing(camera::kPlaceholderWord)) << "the displaced writer's frame stayed on";
  second.send(wire::encode(wire::Type::StartStream, 3, wire::StreamRequest{camera.device, camera.input}));
  ASSERT_EQ(replyStatus(second.replyTo(3, 10s)), cmio::ServiceStatus::Ok);
  wire::Frame message = frameMessage();
  const media::Frame red = solidFrame(kRed);
  second.send(wire::encode(wire::Type::Frame, 0, message), {red->fileDescriptor()});
  ASSERT_TRUE(showing(kRed));

  // The displaced writer's stop is refused and ends nothing.
  EXPECT_EQ(cmio::statusOf(cmio::deviceStopStream(camera.device, camera.input)), cmio::ServiceStatus::TakenOver);
  EXPECT_EQ(onlyFromNowOn(kRed, 15), 0u) << "one writer's stop ended another's stream";

  // After the holder stops, a frame it still sends is never shown.
  second.send(wire::encode(wire::Type::StopStream, 4, wire::StreamRequest{camera.device, camera.input}));
  ASSERT_EQ(replyStatus(second.replyTo(4, 10s)), cmio::ServiceStatus::Ok);
  ASSERT_TRUE(showing(camera::kPlaceholderWord));
  const media::Frame blue = solidFrame(kBlue);
  message.bufferID = 2;
  message.sequence = 2;
  second.send(wire::encode(wire::Type::Frame, 0, message), {blue->fileDescriptor()});
  EXPECT_EQ(onlyFromNowOn(camera::kPlaceholderWord, 15), 0u) << "a frame sent after the stop was shown";
  EXPECT_FALSE(second.waitForClose(100ms));
  EXPECT_TRUE(extension.waitForLog("took the input stream over")) << extension.log();
}

// With its descriptor table nearly full, the extension neither spins on accept nor floods the
// log: it refuses new connections with the reason, keeps serving the clients it has, keeps the
// descriptors a writer's new buffers need, and takes new clients again once descriptors are free.
TEST(DescriptorExhaustion, NoBusyLoopAndExistingClientsServed) {
  ExtensionProcess extension(64);
  ASSERT_TRUE(extension.started()) << extension.log();
  const auto camera = findCamera();
  ASSERT_TRUE(camera) << extension.log();
  FrameRecorder watcher;
  ASSERT_EQ(watcher.start(*camera), cmio::ServiceStatus::Ok);
  ASSERT_TRUE(watcher.waitForCount(3));
  const auto copied = cmio::streamCopyBufferQueue(camera->input, nullptr);
  ASSERT_EQ(cmio::statusOf(copied), cmio::ServiceStatus::Ok);
  const cmio::SimpleQueueRef queue = *copied;
  ASSERT_EQ(cmio::statusOf(cmio::deviceStartStream(camera->device, camera->input)), cmio::ServiceStatus::Ok);

  // Greeted peers until the extension takes no more.
  const size_t mark = extension.logSize();
  std::vector<std::unique_ptr<RawPeer>> hogs;
  for (int i = 0; i < 70; ++i) {
    auto peer = std::make_unique<RawPeer>(cmio::socketPathIn(extension.folder()));
    ASSERT_TRUE(peer->connected());
    peer->send(wire::encode(wire::Type::Hello, 1, wire::Hello{static_cast<uint32_t>(wire::Role::Application), 0}));
    hogs.push_back(std::move(peer));
  }
  auto shortOfDescriptors = [&] {
    return extension.logCount("short of file descriptors", mark) + extension.logCount(std::strerror(EMFILE), mark);
  };
  const auto deadline = Clock::now() + 10s;
  while (shortOfDescriptors() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_GT(shortOfDescriptors(), 0u) << extension.log();

  // Meanwhile: no spinning, a line or two in the log, the watcher served, and a writer's new
  // buffers (a descriptor each) still taken.
  const double cpuBefore = extension.cpuSeconds();
  const auto before = Clock::now();
  const size_t framesBefore = watcher.count();
  const auto description = media::makeVideoFormatDescription(camera::kPixelFormatBGRA, 1280, 720);
  for (uint32_t i = 1; i <= 40; ++i) {
    const media::Frame frame = media::createPixelBuffer(1280, 720).value();
    {
      media::PixelBufferLock lock(frame, media::kLockNone);
      const uint32_t word = 0xFF000000u | i;
      for (size_t at = 0; at < frame->dataSize(); at += 4) std::memcpy(lock.data() + at, &word, 4);
    }
    const auto wait = Clock::now() + 5s;
    while (queue->count() >= queue->capacity() && Clock::now() < wait) std::this_thread::sleep_for(1ms);
    const auto sample = media::makeReadySampleBuffer(
        frame, *description, {media::MediaTime::make(1, 10), media::hostTimeNow(), media::MediaTime::invalid()});
    ASSERT_TRUE(sample) << sample.error().message;
    ASSERT_EQ(cmio::statusOf(queue->enqueue(*sample)), cmio::ServiceStatus::Ok);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(watcher.waitUntil([](const auto& a) { return !a.empty() && a.back().word == (0xFF000000u | 40); }))
      << "the writer's last picture never arrived";
  const double cpu = (extension.cpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - before).count();
  EXPECT_LT(cpu, 0.5) << "the extension spins while it cannot accept";
  EXPECT_LE(shortOfDescriptors(), 2u) << extension.log().substr(mark, 2000);
  EXPECT_GE(watcher.count(), framesBefore + 20) << "the connected client was not served meanwhile";

  hogs.clear();
  FrameRecorder newcomer;
  ASSERT_TRUE(newcomer.connected()) << "no client is accepted once descriptors are free again";
  ASSERT_EQ(newcomer.start(*camera), cmio::ServiceStatus::Ok);
  EXPECT_TRUE(newcomer.waitForCount(5));
  EXPECT_TRUE(extension.process().running());
}

// The reason a Refused datagram gives, or 0 when the datagram is something else.
uint32_t refusalReason(const std::optional<std::string>& message) {
  wire::Header header;
  wire::Refusal refusal;
  if (!message || message->size() != sizeof header + sizeof refusal) return 0;
  std::memcpy(&header, message->data(), sizeof header);
  if (header.type != static_cast<uint16_t>(wire::Type::Refused)) return 0;
  std::memcpy(&refusal, message->data() + sizeof header, sizeof refusal);
  return refusal.reason;
}

// One process opens 300 connections and never greets: it gets only its share of the slots, the
// rest are refused with the reason, the silent ones are closed after the greeting time-out, and
// another program finds the camera meanwhile.
TEST_F(HostilePeerTest, SilentConnectionsCannotLockOthersOut) {
  std::vector<std::unique_ptr<RawPeer>> silent;
  const auto floodStart = Clock::now();
  for (int i = 0; i < 300; ++i) {
    silent.push_back(std::make_unique<RawPeer>(cmio::socketPathIn(extension.folder())));
    ASSERT_TRUE(silent.back()->connected());
  }
  // This program is at its share now: a new connection of its own is refused, and says why.
  const auto refused = cmio::StreamClient::connect("");
  // Only while the silent ones are within their greeting time is this program at its share.
  const bool refusalChecked = Clock::now() - floodStart < 1500ms;
  if (refusalChecked) {
    ASSERT_FALSE(refused);
    const std::string& error = refused.error().message;
    EXPECT_NE(error.find("refused the connection: this program has as many connections"), std::string::npos) << error;
  }
  TempFolder temp;
  ChildProcess list({binPath("tamberlo-camera"), "list"}, {}, temp.path() + "/list.log");
  const auto status = list.wait(30s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << list.output();
  EXPECT_NE(list.output().find("Tamberlo"), std::string::npos) << list.output();

  // Every silent connection is told why it is closed: at once beyond the share of one program,
  // after the greeting time-out within it.
  std::map<uint32_t, size_t> reasons;
  for (auto& peer : silent) ++reasons[refusalReason(peer->receive(10s))];
  EXPECT_EQ(reasons[0], 0u) << "a connection was closed without a reason, or not at all";
  EXPECT_GE(reasons[static_cast<uint32_t>(wire::RefusalReason::TooManyFromProcess)], 300u - 72u);
  EXPECT_GE(reasons[static_cast<uint32_t>(wire::RefusalReason::NoGreeting)], 1u);
  EXPECT_LE(reasons[static_cast<uint32_t>(wire::RefusalReason::NoGreeting)], 72u);
  for (auto& peer : silent) EXPECT_TRUE(peer->waitForClose(10s));
  EXPECT_TRUE(extension.waitForLog("no greeting came within 2000 ms")) << extension.log();
  EXPECT_LE(extension.logCount("refusing a connection"), 4u) << "refusals flood the log";
  expectOthersStillServed();
  // Everything else was checked; say so when the machine was too slow for the first check.
  if (!refusalChecked)
    GTEST_SKIP() << "opening 300 connections took over 1.5 s, so this program's own refusal could not be checked";
}

// A frame that its writer (or anyone holding it) could still change is never passed on: the
// writer is cut off; and what clients receive cannot be mapped writable or written.
TEST_F(HostilePeerTest, FramesOthersCouldWriteAreNeverPassedOn) {
  auto peer = writer();
  peer->send(wire::encode(wire::Type::StartStream, 3, wire::StreamRequest{camera.device, camera.input}));
  ASSERT_EQ(replyStatus(peer->replyTo(3, 10s)), cmio::ServiceStatus::Ok);
  UniqueFd fd = memfd(kFrameBytes, F_SEAL_SHRINK | F_SEAL_GROW);
  void* pixels = mmap(nullptr, kFrameBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  ASSERT_NE(pixels, MAP_FAILED);
  const uint32_t red = kRed;
  for (size_t i = 0; i < kFrameBytes / 4; ++i) std::memcpy(static_cast<char*>(pixels) + i * 4, &red, 4);
  const size_t mark = extension.logSize();
  peer->send(wire::encode(wire::Type::Frame, 0, frameMessage()), {fd.get()});
  EXPECT_TRUE(peer->waitForClose(10s)) << "a frame others could write was taken";
  EXPECT_TRUE(extension.waitForLog("not sealed against writing", 10s, mark)) << extension.log();
  munmap(pixels, kFrameBytes);
  const size_t from = watcher.count();
  ASSERT_TRUE(watcher.waitForCount(from + 10));
  for (const auto& arrival : watcher.arrivals()) EXPECT_NE(arrival.word, kRed);

  const media::Frame received = watcher.lastFrame();
  ASSERT_TRUE(received);
  errno = 0;
  void* writable = mmap(nullptr, received->dataSize(), PROT_READ | PROT_WRITE, MAP_SHARED, received->fileDescriptor(), 0);
  EXPECT_EQ(writable, MAP_FAILED) << "a client could map the frame it was shown writable";
  if (writable != MAP_FAILED) munmap(writable, received->dataSize());
  const uint32_t scribble = 0;
  EXPECT_EQ(pwrite(received->fileDescriptor(), &scribble, sizeof scribble, 0), -1) << "a client could write the frame";
}

}  // namespace

namespace {

// A greeted peer that asks for one property and waits for the answer, as a poller does.
bool askProperty(RawPeer& peer, uint32_t requestID) {
  peer.send(wire::encode(wire::Type::PropertyRequest, requestID,
                         wire::PropertyRequest{cmio::kSystemObject, cmio::kPropertyDevices, cmio::kPropertyScopeGlobal,
                                               cmio::kPropertyElementMain}));
  return peer.replyTo(requestID, 10s).has_value();
}

// True when the service closed the peer to make room (its last message is the Idle refusal).
bool pushedOut(RawPeer& peer, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const auto message = peer.receive(50ms);
    if (message && refusalReason(message) == static_cast<uint32_t>(wire::RefusalReason::Idle)) return true;
  }
  return false;
}

// Every slot is taken: by this program (a client that started the output stream first of all and
// then reads nothing, an idle one, one that asks for properties, one that streamed a while, and
// idle ones up to its share) and by another program's idle ones after them. Each newcomer takes
// the slot of the connection that has gone longest without a stream: the idle one first, then
// the one that only asked for properties; the silent streamer and the one whose stream ended
// last stay.
TEST(FullCamera, NewcomersTakeTheSlotOfTheConnectionLongestWithoutAStream) {
  ExtensionProcess extension;
  ASSERT_TRUE(extension.started()) << extension.log();
  const auto camera = findCamera();
  ASSERT_TRUE(camera) << extension.log();
  cmio::resetApplicationConnection();  // this program's slots are the test's alone
  std::this_thread::sleep_for(200ms);    // for the service to see that connection go
  const std::string socket = cmio::socketPathIn(extension.folder());
  auto peer = [&] {
    auto p = std::make_unique<RawPeer>(socket);
    EXPECT_TRUE(p->hello());
    return p;
  };
  auto silentStreamer = peer();
  silentStreamer->send(wire::encode(wire::Type::StartStream, 5, wire::StreamRequest{camera->device, camera->output}));
  ASSERT_TRUE(silentStreamer->replyTo(5, 10s));
  auto idle = peer();
  auto poller = peer();
  auto streamedLately = peer();
  streamedLately->send(wire::encode(wire::Type::StartStream, 5, wire::StreamRequest{camera->device, camera->output}));
  ASSERT_TRUE(streamedLately->replyTo(5, 10s));
  std::vector<std::unique_ptr<RawPeer>> mine;
  for (int i = 4; i < 72; ++i) mine.push_back(peer());
  IdleCrowd crowd(socket, 128 - 72);
  ASSERT_TRUE(crowd.ready());
  ASSERT_EQ(crowd.greeted(), 128 - 72) << "the camera was not full";
  // The poller's request and the end of the other's stream come after every slot was taken.
  ASSERT_TRUE(askProperty(*poller, 7));
  streamedLately->send(wire::encode(wire::Type::StopStream, 6, wire::StreamRequest{camera->device, camera->output}));
  ASSERT_TRUE(streamedLately->replyTo(6, 10s));

  IdleCrowd first(socket, 1);
  ASSERT_EQ(first.greeted(), 1) << "no room was made for a newcomer" << extension.log();
  EXPECT_TRUE(pushedOut(*idle, 10s)) << "the connection longest without a stream was not the one to go";
  IdleCrowd second(socket, 1);
  ASSERT_EQ(second.greeted(), 1) << "no room was made for a second newcomer" << extension.log();
  EXPECT_TRUE(pushedOut(*poller, 10s)) << "asking for properties kept a connection from going";
  EXPECT_FALSE(streamedLately->waitForClose(10ms)) << "a connection whose stream ended last went before older ones";
  // The silent streamer is still there with its stream: it is sent frames again once it gives
  // back those it was sent.
  for (const auto& message : silentStreamer->drain()) {
    wire::Header header;
    std::memcpy(&header, message.data(), sizeof header);
    if (header.type != static_cast<uint16_t>(wire::Type::Frame)) continue;
    wire::Frame frame;
    std::memcpy(&frame, message.data() + sizeof header, sizeof frame);
    silentStreamer->send(wire::encode(wire::Type::Release, 0, wire::BufferNote{frame.bufferID}));
  }
  const auto frameCame = [&] {
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
      const auto message = silentStreamer->receive(100ms);
      wire::Header header{};
      if (message && message->size() >= sizeof header) std::memcpy(&header, message->data(), sizeof header);
      if (header.type == static_cast<uint16_t>(wire::Type::Frame)) return true;
    }
    return false;
  };
  EXPECT_TRUE(frameCame()) << "a client with a stream started was pushed out, or its stream ended";
  EXPECT_TRUE(extension.waitForLog("to make room")) << extension.log();
}

// Three programs connect again and again as fast as they can, beyond their share: a client
// streaming all along goes on receiving frames, and a new client still finds the camera and
// streams.
TEST_F(HostilePeerTest, ReconnectingInALoopStarvesNoStreamingClient) {
  const std::string socket = cmio::socketPathIn(extension.folder());
  std::vector<std::unique_ptr<ReconnectStorm>> storms;
  for (int i = 0; i < 3; ++i) storms.push_back(std::make_unique<ReconnectStorm>(socket, 80));
  std::this_thread::sleep_for(300ms);
  const size_t before = watcher.count();
  // Six seconds of frames at 30 a second, however long they take. Frames come every 33 ms; a
  // loop kept in accept leaves gaps of a second.
  EXPECT_TRUE(watcher.waitForCount(before + 180, 30s)) << "frames stopped while programs reconnected in a loop";
  const auto arrivals = watcher.arrivals();
  double largestGapMs = 0;
  for (size_t i = before + 1; i < arrivals.size(); ++i)
    largestGapMs = std::max(largestGapMs, std::chrono::duration<double, std::milli>(arrivals[i].at - arrivals[i - 1].at).count());
  EXPECT_LT(largestGapMs, 500) << "the streaming client was held up";
  std::printf("GAP %.1f frames %zu in %.1f s\n", largestGapMs, arrivals.size() - before, std::chrono::duration<double>(arrivals.back().at - arrivals[before].at).count());
  FrameRecorder newcomer;
  ASSERT_TRUE(newcomer.connected()) << "a new client found no room";
  EXPECT_EQ(newcomer.start(camera), cmio::ServiceStatus::Ok);
  EXPECT_TRUE(newcomer.waitForCount(10, 30s));
  storms.clear();
  EXPECT_LE(extension.logCount("refusing a connection"), 20u) << "refusals flood the log";
  expectOthersStillServed();
}

// Peers that break the protocol, send unusable buffers, ask without reading the answers or are
// refused, hundreds of them: the log tells of them in a few lines, each with how many it stands for.
TEST_F(HostilePeerTest, AFloodOfMisbehavingPeersWritesAFewLines) {
  const std::string socket = cmio::socketPathIn(extension.folder());
  const size_t mark = extension.logSize();
  int attacks = 0;
  for (int round = 0; round < 60; ++round) {
    {
      RawPeer garbage(socket);
      garbage.hello();
      garbage.sendBytes("TMBCgarbage", 11);
      EXPECT_TRUE(garbage.waitForClose(10s));
    }
    {
      auto badBuffer = writer();
      const UniqueFd unsealed = memfd(kFrameBytes, 0);
      badBuffer->send(wire::encode(wire::Type::Frame, 0, frameMessage()), {unsealed.get()});
      EXPECT_TRUE(badBuffer->waitForClose(10s));
    }
    {
      // Requests it never reads the answers to, beyond what one connection may have outstanding.
      RawPeer deaf(socket);
      deaf.hello();
      for (uint32_t id = 10; id < 30; ++id)
        deaf.send(wire::encode(wire::Type::PropertyRequest, id,
                               wire::PropertyRequest{cmio::kSystemObject, cmio::kPropertyDevices,
                                                     cmio::kPropertyScopeGlobal, cmio::kPropertyElementMain}));
      EXPECT_TRUE(deaf.waitForClose(10s));
    }
    {
      RawPeer silent(socket);  // refused once the greeting time is up; here only counted when it goes
    }
    attacks += 4;
  }
  std::this_thread::sleep_for(200ms);
  const std::string added = extension.log().substr(mark);
  const auto lines = std::count(added.begin(), added.end(), '\n');
  EXPECT_LE(lines, 20) << attacks << " misbehaving peers wrote " << lines << " lines:\n" << added.substr(0, 3000);
  EXPECT_NE(added.find("disconnecting client"), std::string::npos) << added.substr(0, 3000);
  expectOthersStillServed();
}

// How long the churn below lasts: TAMBERLO_TEST_CHURN_SECONDS, else a few seconds for the suite.
// The soak (`ctest -C soak -L soak`) churns for 30 s, through several of each kind's intervals.
std::chrono::seconds churnLength() {
  if (const char* value = std::getenv("TAMBERLO_TEST_CHURN_SECONDS"); value && *value) {
    return std::chrono::seconds(std::max(1, std::atoi(value)));
  }
  return 3s;
}

// Clients coming and going as fast as they can, each greeting, starting the output and leaving:
// the log tells of them in a few summary lines, not one or two lines per client. Past its length
// the churn goes on until there were clients enough that a log without a limit would have written
// well over the budget.
TEST_F(HostilePeerTest, ConnectionChurnKeepsTheLogShort) {
  constexpr int kEnoughCycles = 300;
  const std::string socket = cmio::socketPathIn(extension.folder());
  const size_t mark = extension.logSize();
  const auto started = Clock::now();
  const auto end = started + churnLength();
  const auto giveUp = end + 60s;
  int cycles = 0;
  while (Clock::now() < end || (cycles < kEnoughCycles && Clock::now() < giveUp)) {
    RawPeer peer(socket);
    ASSERT_TRUE(peer.hello());
    peer.send(wire::encode(wire::Type::StartStream, 3, wire::StreamRequest{camera.device, camera.output}));
    ASSERT_TRUE(peer.replyTo(3, 10s));
    ++cycles;
  }
  RecordProperty("cycles", cycles);
  RecordProperty("churnMs",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
  std::this_thread::sleep_for(200ms);
  const std::string added = extension.log().substr(mark);
  const auto lines = std::count(added.begin(), added.end(), '\n');
  RecordProperty("lines", static_cast<int>(lines));
  EXPECT_GE(cycles, kEnoughCycles) << "too few cycles to tell";
  EXPECT_LT(lines, 100) << cycles << " cycles wrote " << lines << " lines:\n" << added.substr(0, 3000);
  expectOthersStillServed();
}

}  // namespace
