// tamberlo-camera watch and snapshot: clients of the output stream.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/wire/rendezvous.h"
#include "platform/cmio/client/stream_client.h"
#include "shared/camera_identity.h"
#include "tools/tamberlo-camera/camera_commands.h"
#include "tools/tamberlo-camera/json_output.h"
#include "tools/tamberlo-camera/picture_file.h"

namespace tamberlo::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Zero ids stand for nothing found yet; findOutputStream hands one out only after both lookups
// succeed, so a caller holding a value has both ids filled in.
struct OutputStream {
  cmio::ObjectID device = 0;
  cmio::ObjectID stream = 0;
};

// Looks up the camera by its UID, then an output stream on that device. Each failure prints its
// own line to stderr, so callers add no message and just return 1.
std::optional<OutputStream> findOutputStream() {
  const auto device = cmio::findDeviceByUID(camera::kDeviceID);
  if (!device) {
    std::fprintf(stderr, "tamberlo-camera: %s\n", cameraNotFoundMessage().c_str());
    return std::nullopt;
  }
  const auto stream = cmio::findOutputStream(*device);
  if (!stream) {
    std::fprintf(stderr, "tamberlo-camera: the camera has no output stream\n");
    return std::nullopt;
  }
  return OutputStream{*device, *stream};
}

// What one watching client saw. Written by its reader thread, read after the client is gone.
struct ClientStats {
  int64_t frames = 0;
  int64_t placeholderFrames = 0;
  // Longest time between two consecutive arrivals. The wait before the first frame and the silence
  // after the last are not in it, so it stays 0 with fewer than two frames.
  double maxGapMs = 0;
  Clock::time_point commandStarted;  // before the camera was looked for
  Clock::time_point started;
  Clock::time_point stopped;
  // Empty until a frame arrives; the JSON report turns that into -1.
  std::optional<Clock::time_point> firstArrival;
  std::optional<Clock::time_point> lastArrival;
};

}  // namespace

// Picks the most specific reason available: a folder that exists but fails its check, then the
// last connection problem, then a general hint. Call it after a failed lookup, because the second
// reason comes from what the client library last recorded.
std::string cameraNotFoundMessage() {
  const std::string folder = cmio::rendezvousFolderPath();
  // A folder that does not exist skips the check and ends in the hint below, which names the path.
  if (access(folder.c_str(), F_OK) == 0) {
    if (auto checked = cmio::checkRendezvousFolder(folder); !checked)
      return "camera not found: " + checked.error().message;
  }
  // Something answers there (or did): why it would not serve us says more than a hint.
  const std::string problem = cmio::lastConnectionProblem();
  if (!problem.empty() && access(cmio::socketPathIn(folder).c_str(), F_OK) == 0) return "camera not found: " + problem;
  return "camera not found (is tamberlo-camera-extension serving in " + folder + "?)";
}

// False for a null or empty frame and for one whose pixels cannot be locked. One sampled pixel
// that differs settles it as a picture. Pixels are read as 4 bytes each, so callers must pass a
// 32-bit format.
bool isPlaceholderFrame(const media::Frame& frame) {
  if (!frame || frame->width() <= 0 || frame->height() <= 0) return false;
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  if (!lock.data()) return false;
  // An 8 × 8 grid of pixels and each sampled row's last pixel: enough to tell the flat grey from
  // any picture, at a tiny fraction of reading every pixel.
  for (int gy = 0; gy < 8; ++gy) {
    // Multiplying before dividing spreads the rows from the first to the last: at height 720, gy
    // 0, 1 and 7 give rows 0, 102 and 719.
    const int y = gy * (frame->height() - 1) / 7;
    // Steps by bytesPerRow, not width × 4, since rows may carry padding at their end.
    const uint8_t* row = lock.data() + static_cast<size_t>(y) * frame->bytesPerRow();
    for (int gx = 0; gx <= 8; ++gx) {
      const int x = gx == 8 ? frame->width() - 1 : gx * (frame->width() - 1) / 7;
      uint32_t word;
      // memcpy reads the four bytes without alignment or aliasing trouble. The word is in the
      // machine's byte order, and kPlaceholderWord has to be in the same one.
      std::memcpy(&word, row + static_cast<size_t>(x) * 4, 4);
      if (word != camera::kPlaceholderWord) return false;
    }
  }
  return true;
}

namespace {

// One watching client, started, counting into `s`; nullptr (with the reason on stderr) when it
// cannot be. `s` must outlive the client.
std::unique_ptr<cmio::StreamClient> startWatcher(const OutputStream& output, int number, ClientStats* s) {
  auto connected = cmio::StreamClient::connect("");
  if (!connected) {
    std::fprintf(stderr, "tamberlo-camera: client %d cannot connect: %s\n", number, connected.error().message.c_str());
    return nullptr;
  }
  std::unique_ptr<cmio::StreamClient> client = std::move(*connected);
  // Taken before start(), so a frame delivered while start() is still running cannot have arrived
  // earlier than `started`.
  s->started = Clock::now();
  // The handler updates `s` without a lock, which holds only while nobody else touches these
  // counters until the client is destroyed.
  const auto started = client->start(output.device, output.stream, [s](const cmio::StreamClient::Sample& sample) {
    const auto now = Clock::now();
    ++s->frames;
    if (!s->firstArrival) s->firstArrival = now;
    // The first frame has no predecessor to measure from. Arrivals at 0, 33 and 100 ms give gaps
    // of 33 and 67, leaving maxGapMs at 67.
    if (s->lastArrival)
      s->maxGapMs = std::max(s->maxGapMs, std::chrono::duration<double, std::milli>(now - *s->lastArrival).count());
    s->lastArrival = now;
    if (isPlaceholderFrame(sample.sampleBuffer->imageBuffer)) ++s->placeholderFrames;
  });
  if (!started) {
    std::fprintf(stderr, "tamberlo-camera: client %d cannot start the output stream (%s)\n", number,
                 started.error().message.c_str());
    return nullptr;
  }
  return client;
}

// Call only once the clients are gone, as it reads the stats without a lock. The JSON document is
// opened and closed in both modes but printed only for asJSON; text lines go out directly from the
// loop.
void printWatchReport(const std::vector<std::unique_ptr<ClientStats>>& stats, bool asJSON) {
  JsonOutput out;
  auto& json = out.writer();
  json.StartObject();
  json.Key("clients");
  json.StartArray();
  for (size_t i = 0; i < stats.size(); ++i) {
    const ClientStats& s = *stats[i];
    const double elapsed = std::chrono::duration<double>(s.stopped - s.started).count();
    // Averages over the whole watch, the wait for the first frame included: 120 frames in 5 s give
    // 24 fps, even if they came at 30 fps after a one-second wait.
    const double fps = elapsed > 0 ? static_cast<double>(s.frames) / elapsed : 0;
    if (asJSON) {
      json.StartObject();
      json.Key("frames");
      json.Int64(s.frames);
      json.Key("fps");
      out.decimal(fps);
      json.Key("maxGapMs");
      out.decimal(s.maxGapMs);
      json.Key("placeholderFrames");
      json.Int64(s.placeholderFrames);
      // From the command's start, finding the camera included, to this client's first frame.
      json.Key("firstFrameMs");
      out.decimal(s.firstArrival ? std::chrono::duration<double, std::milli>(*s.firstArrival - s.commandStarted).count()
                                 : -1.0);
      json.EndObject();
    } else {
      std::printf("client %zu: %lld frames, %.1f fps, largest gap %.1f ms, %lld placeholder\n", i + 1,
                  static_cast<long long>(s.frames), fps, s.maxGapMs, static_cast<long long>(s.placeholderFrames));
    }
  }
  json.EndArray();
  json.EndObject();
  if (asJSON) std::printf("%s\n", out.json().c_str());
}

}  // namespace

int runWatch(const WatchOptions& options) {
  const auto commandStarted = Clock::now();
  const auto output = findOutputStream();
  if (!output) return 1;
  // Declared first so that it outlives the clients whose handlers write into it.
  std::vector<std::unique_ptr<ClientStats>> stats;
  std::vector<std::unique_ptr<cmio::StreamClient>> clients;
  for (int i = 0; i < options.clients; ++i) {
    // Each ClientStats has its own heap allocation because a handler keeps its raw address;
    // growing the vector moves only the pointers.
    stats.push_back(std::make_unique<ClientStats>());
    stats.back()->commandStarted = commandStarted;
    auto client = startWatcher(*output, i + 1, stats.back().get());
    // One failed client ends the command without a report; the clients already started are
    // destroyed on return, before the stats they write to.
    if (!client) return 1;
    clients.push_back(std::move(client));
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  for (size_t i = 0; i < clients.size(); ++i) {
    // Clients stop one after another, so each gets its own end time, and the time spent joining
    // earlier ones counts towards its elapsed time.
    stats[i]->stopped = Clock::now();
    clients[i].reset();  // joins its reader: the stats are final from here on
  }
  printWatchReport(stats, options.json);
  return 0;
}

// Saves the first frame that arrives, even if it is the placeholder picture.
int runSnapshot(const std::string& path) {
  const auto output = findOutputStream();
  if (!output) return 1;
  auto connected = cmio::StreamClient::connect("");
  if (!connected) {
    std::fprintf(stderr, "tamberlo-camera: cannot connect: %s\n", connected.error().message.c_str());
    return 1;
  }
  std::unique_ptr<cmio::StreamClient> client = std::move(*connected);
  std::mutex mutex;
  std::condition_variable arrived;
  media::Frame frame;
  const auto started = client->start(output->device, output->stream, [&](const cmio::StreamClient::Sample& sample) {
    std::lock_guard lock(mutex);
    // Later samples leave the kept frame alone. A sample without an image leaves it null, and the
    // wait below goes on.
    if (!frame) frame = sample.sampleBuffer->imageBuffer;
    arrived.notify_all();
  });
  if (!started) {
    std::fprintf(stderr, "tamberlo-camera: cannot start the output stream (%s)\n", started.error().message.c_str());
    return 1;
  }
  {
    std::unique_lock lock(mutex);
    // The predicate covers a frame that arrived before the wait began, as well as wake-ups without
    // one.
    if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return frame != nullptr; })) {
      std::fprintf(stderr, "tamberlo-camera: no frame arrived within 5 s\n");
      return 1;
    }
  }
  // From here the frame can be read without the mutex, and the stream is not kept running during
  // the file write.
  client.reset();  // no handler runs after this
  if (auto written = writeFrameToPictureFile(frame, path); !written) {
    std::fprintf(stderr, "tamberlo-camera: %s\n", written.error().message.c_str());
    return 1;
  }
  std::printf("wrote %s (%dx%d)\n", path.c_str(), frame->width(), frame->height());
  return 0;
}

}  // namespace tamberlo::tools
