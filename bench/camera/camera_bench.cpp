// The camera's figures: frames per second and the largest gap per client with 1, 8 and 32
// clients for 10 s each, the extension's CPU time meanwhile, the time from feeding a new frame to
// its first arrival at a client, and taking a frame from the pool. Starts its own extension in a
// private folder. Usage: bench_camera [--seconds N] [--samples M]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/wire/rendezvous.h"
#include "platform/cmio/client/stream_client.h"
#include "shared/camera_identity.h"
#include "tests/extension/camera_test_support.h"


using namespace tamberlo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Picks the nearest rank without interpolating. With eight values, p = 0.5 gives 0.5 * 7 + 0.5 =
// 4, the fifth smallest; p = 0 gives the smallest and p = 1 the largest. The values are taken by
// copy because sorting reorders them, and an empty list yields 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

// One client's tally. The stream callback updates it under the mutex through a raw pointer, so a
// watcher must keep its address while its client runs; clientsRun holds each one by unique_ptr, so
// growth of the vector does not move it.
struct Watcher {
  std::unique_ptr<cmio::StreamClient> client;
  std::mutex mutex;
  int64_t frames = 0;
  double maxGapMs = 0;
  std::optional<Clock::time_point> last;
  Clock::time_point started;
};

// Connects every client before starting any stream, so connection set-up stays out of the CPU and
// wall figures. If one connection fails, the run for this count ends without a result line and
// main goes on to the next count.
void clientsRun(const testing::ExtensionProcess& extension, cmio::ObjectID device, cmio::ObjectID output, int count, double seconds) {
  std::vector<std::unique_ptr<Watcher>> watchers;
  for (int i = 0; i < count; ++i) {
    auto w = std::make_unique<Watcher>();
    auto connected = cmio::StreamClient::connect("");
    if (!connected) {
      std::fprintf(stderr, "client %d: %s\n", i, connected.error().message.c_str());
      return;
    }
    w->client = std::move(*connected);
    watchers.push_back(std::move(w));
  }
  // The CPU and wall readings form a pair around the streaming. Half a second of CPU time over ten
  // seconds of wall time prints as 5.00%.
  const double cpuBefore = extension.cpuSeconds();
  const auto wallBefore = Clock::now();
  for (auto& w : watchers) {
    Watcher* raw = w.get();
    raw->started = Clock::now();
    static_cast<void>(raw->client->start(device, output, [raw](const cmio::StreamClient::Sample&) {
      const auto now = Clock::now();
      std::lock_guard lock(raw->mutex);
      ++raw->frames;
      // A gap needs two frames, so the wait from the start to the first frame is not counted, and
      // a client that gets a single frame reports a gap of 0.
      if (raw->last) raw->maxGapMs = std::max(raw->maxGapMs, std::chrono::duration<double, std::milli>(now - *raw->last).count());
      raw->last = now;
    }));
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // Read before the clients are torn down, so that the cost of closing 32 streams is not charged
  // to the measured period.
  const double cpuAfter = extension.cpuSeconds();
  const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
  std::vector<double> fps, gaps;
  for (auto& w : watchers) {
    // Each client has its own start time and is timed up to its own teardown, because clients
    // later in the list go on receiving while earlier ones are closed. 300 frames in 10 s give 30
    // fps.
    const double elapsed = std::chrono::duration<double>(Clock::now() - w->started).count();
    w->client.reset();
    fps.push_back(static_cast<double>(w->frames) / elapsed);
    gaps.push_back(w->maxGapMs);
  }
  std::printf("%2d client(s), %.0f s: fps per client median %.2f (min %.2f, max %.2f); largest gap median %.1f ms "
              "(worst %.1f ms); extension CPU %.2f%% of one core\n",
              count, seconds, percentile(fps, 0.5), percentile(fps, 0), percentile(fps, 1), percentile(gaps, 0.5),
              percentile(gaps, 1), 100.0 * (cpuAfter - cpuBefore) / wall);
}

// Fills the whole buffer with one pixel value, which lets a receiver recognise the picture from
// its first four bytes alone.
media::Frame solid(uint32_t word) {
  media::Frame frame = media::PixelBufferPool::shared().create(camera::kFrameWidth, camera::kFrameHeight).value();
  media::PixelBufferLock lock(frame, media::kLockNone);
  for (size_t i = 0; i < frame->dataSize() / 4; ++i) std::memcpy(lock.data() + i * 4, &word, 4);
  return frame;
}

// Pushes pictures straight into the input stream's queue and watches the output stream as a
// client. Each picture is known by its pixel word: the loop publishes the word it waits for, and
// the callback stamps the time when that word arrives.
void feedLatency(cmio::ObjectID device, cmio::ObjectID output, cmio::ObjectID input, int samples) {
  const auto copied = cmio::streamCopyBufferQueue(input, nullptr);
  if (!copied || !cmio::deviceStartStream(device, input)) {
    std::fprintf(stderr, "cannot open the input stream\n");
    return;
  }
  const cmio::SimpleQueueRef queue = *copied;
  auto connected = cmio::StreamClient::connect("");
  if (!connected) {
    std::fprintf(stderr, "cannot connect: %s\n", connected.error().message.c_str());
    return;
  }
  auto client = std::move(*connected);
  std::mutex mutex;
  std::atomic<uint32_t> wanted{0};
  // Zero means that the wanted picture has not arrived yet. The callback and the feeding loop
  // share this value, hence the atomic.
  std::atomic<int64_t> arrivedNs{0};
  static_cast<void>(client->start(device, output, [&](const cmio::StreamClient::Sample& sample) {
    media::PixelBufferLock lock(sample.sampleBuffer->imageBuffer, media::kLockReadOnly);
    uint32_t word;
    std::memcpy(&word, lock.data(), 4);
    // Only the first match is stamped; further frames showing the same picture find a non-zero
    // time and leave it alone.
    if (word == wanted.load() && arrivedNs.load() == 0)
      arrivedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }));
  const auto description = media::makeVideoFormatDescription(camera::kPixelFormatBGRA, 1280, 720);
  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    // Cycles through fifteen greys, from 0xFF101010 at i = 0 to 0xFFF0F0F0 at i = 14, then starts
    // over. Neighbouring feeds differ, so the previous picture cannot pass for the new one.
    const uint32_t word = 0xFF000000u | static_cast<uint32_t>(0x101010 * (i % 15 + 1));
    media::Frame frame = solid(word);
    while (queue->count() >= queue->capacity()) std::this_thread::sleep_for(100us);
    arrivedNs = 0;
    wanted = word;
    // Taken once the picture is painted and the queue has room, so neither delay counts; building
    // the sample buffer does.
    const auto fed = Clock::now();
    const auto sample = media::makeReadySampleBuffer(
        frame, *description, {media::MediaTime::make(1, 10), media::hostTimeNow(), media::MediaTime::invalid()});
    static_cast<void>(queue->enqueue(sample.value()));
    // A picture that has not arrived within a second adds no latency, and the printed count shows
    // how many of the feeds did arrive.
    const auto deadline = fed + 1s;
    while (arrivedNs.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(50us);
    if (arrivedNs.load() != 0)
      latencies.push_back((arrivedNs.load() -
                           std::chrono::duration_cast<std::chrono::nanoseconds>(fed.time_since_epoch()).count()) / 1e6);
    // Spread the feeds over the timer's phase.
    std::this_thread::sleep_for(std::chrono::microseconds(40000 + (i * 7919) % 33333));
  }
  static_cast<void>(cmio::deviceStopStream(device, input));
  std::printf("feed to first arrival (%zu of %d): median %.2f ms, p99 %.2f ms, best %.2f ms\n", latencies.size(), samples,
              percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 0));
}

// Compares taking a pooled frame with creating a new buffer. In both loops the time is recorded
// before the frame goes out of scope, so giving it back is not part of the figure.
void poolTake() {
  auto& pool = media::PixelBufferPool::shared();
  { media::Frame warm = pool.create(1280, 720).value(); }
  std::vector<double> takes, fresh;
  for (int i = 0; i < 2000; ++i) {
    const auto start = Clock::now();
    media::Frame frame = pool.create(1280, 720).value();
    takes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  for (int i = 0; i < 50; ++i) {
    const auto start = Clock::now();
    media::Frame frame = media::createPixelBuffer(1280, 720).value();
    media::PixelBufferLock lock(frame, media::kLockNone);
    // Memory for a new memfd is provided on first touch, so one byte is written every 4096 bytes.
    // Without this the fresh figure would leave out the page faults, about 900 of them for 1280 x
    // 720 x 4 bytes with 4 KiB pages.
    for (size_t off = 0; off < frame->dataSize(); off += 4096) lock.data()[off] = 1;
    fresh.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("frame from the pool: median %.4f ms (fresh memfd with pages touched: median %.2f ms)\n",
              percentile(takes, 0.5), percentile(fresh, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  int samples = 200;
  // Options are read in pairs: a last option without a value is ignored, and so is an unknown
  // pair.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--samples")) samples = std::atoi(argv[i + 1]);
  }
  // Writing to a socket whose other end has closed then fails with an error instead of ending the
  // benchmark.
  std::signal(SIGPIPE, SIG_IGN);
  testing::ExtensionProcess extension;
  if (!extension.started()) {
    std::fprintf(stderr, "bench_camera: cannot start tamberlo-camera-extension\n");
    return 1;
  }
  const auto device = cmio::findDeviceByUID(camera::kDeviceID);
  const auto output = device ? cmio::findOutputStream(*device) : std::nullopt;
  const auto input = device ? cmio::findInputStream(*device).inputStream : std::nullopt;
  if (!device || !output || !input) {
    std::fprintf(stderr, "bench_camera: camera not found\n");
    return 1;
  }
  std::printf("tamberlo camera benchmark (extension pid %d)\n", static_cast<int>(extension.process().pid()));
  for (int count : {1, 8, 32}) clientsRun(extension, *device, *output, count, seconds);
  feedLatency(*device, *output, *input, samples);
  poolTake();
  // Runs while the extension object still exists, since that local is destroyed only when main
  // returns.
  cmio::resetApplicationConnection();
  return 0;
}
