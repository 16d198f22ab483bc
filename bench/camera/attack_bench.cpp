// What an honest client of the real extension sees while the camera is attacked, each for N
// seconds: frames per second, the largest gap between frames, and the picture changes it saw
// against those an application-style writer sent (a new picture every 1/30 s from its pool).
//   stuck clients:  30 clients start the stream one by one and never release a frame
//   descriptors:    the extension at 64 descriptors, its table filled by greeted connections
//   silent:         another program keeps 300 connections open that never greet
// Usage: bench_camera_attacks [--seconds N] [--attacks stuck,descriptors,silent]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/paced_writer.h"
#include "platform/cmio/client/input_stream_writer.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/wire/rendezvous.h"
#include "platform/cmio/client/stream_client.h"
#include "platform/cmio/wire/unix_socket.h"
#include "platform/cmio/wire/wire_protocol.h"
#include "shared/camera_identity.h"
#include "tests/extension/camera_test_support.h"

using namespace tamberlo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The extension in a private folder (its descriptor limit set when asked), with its camera found.
struct Extension {
  std::unique_ptr<testing::ExtensionProcess> process;
  std::string folder;
  std::optional<cmio::ObjectID> device, output;

  bool start(std::optional<unsigned> maxFiles) {
    process = std::make_unique<testing::ExtensionProcess>(maxFiles);
    if (!process->started()) return false;
    folder = process->folder();
    device = cmio::findDeviceByUID(camera::kDeviceID);
    if (device) output = cmio::findOutputStream(*device);
    return output.has_value();
  }
  double cpuSeconds() const { return process->cpuSeconds(); }
};

// What the honest client saw.
struct Honest {
  std::unique_ptr<cmio::StreamClient> client;
  std::mutex mutex;
  int64_t frames = 0;
  double maxGapMs = 0;
  std::optional<Clock::time_point> last;
  std::set<uint32_t> pictures;
  Clock::time_point started;

  bool start(const Extension& extension) {
    auto connected = cmio::StreamClient::connect("");
    if (!connected) {
      std::fprintf(stderr, "honest client: %s\n", connected.error().message.c_str());
      return false;
    }
    client = std::move(*connected);
    started = Clock::now();
    const auto begun = client->start(*extension.device, *extension.output, [this](const cmio::StreamClient::Sample& sample) {
      const auto now = Clock::now();
      uint32_t word = 0;
      {
        media::PixelBufferLock lock(sample.sampleBuffer->imageBuffer, media::kLockReadOnly);
        if (lock.data()) std::memcpy(&word, lock.data(), 4);
      }
      std::lock_guard guard(mutex);
      ++frames;
      if (last) maxGapMs = std::max(maxGapMs, std::chrono::duration<double, std::milli>(now - *last).count());
      last = now;
      if (word != camera::kPlaceholderWord) pictures.insert(word);
    });
    return begun.ok();
  }
};

void report(const char* attack, Honest& honest, const bench::PacedWriter& writer, double seconds, double extensionCpu) {
  std::lock_guard guard(honest.mutex);
  const double elapsed = std::chrono::duration<double>(Clock::now() - honest.started).count();
  std::printf("%-14s honest client %.1f fps, largest gap %.1f ms, picture changes seen %zu of %lld sent (%lld "
              "refused); extension CPU %.1f%% of a core (%.0f s)\n",
              attack, honest.frames / elapsed, honest.maxGapMs, honest.pictures.size(),
              static_cast<long long>(writer.sent.load()), static_cast<long long>(writer.refused.load()),
              100.0 * extensionCpu, seconds);
}

// Measures the honest client and the extension for `seconds` while the writer runs; counts the
// writer's pictures from here on.
void measure(const char* attack, Extension& extension, Honest& honest, bench::PacedWriter& writer, double seconds) {
  if (!writer.thread.joinable()) writer.start();
  writer.sent = 0;
  writer.refused = 0;
  {
    std::lock_guard guard(honest.mutex);
    honest.pictures.clear();
    honest.frames = 0;
    honest.maxGapMs = 0;
    honest.last.reset();
    honest.started = Clock::now();
  }
  const double cpuBefore = extension.cpuSeconds();
  const auto before = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu =
      (extension.cpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - before).count();
  writer.stop();
  report(attack, honest, writer, seconds, cpu);
}

void stuckClients(double seconds) {
  Extension extension;
  if (!extension.start(std::nullopt)) return;
  // The writer first, so that the stuck clients keep its buffers, not the placeholder.
  bench::PacedWriter writer;
  writer.start();
  std::vector<std::unique_ptr<cmio::StreamClient>> stuck;
  std::mutex keptMutex;
  std::vector<media::SampleBufferRef> kept;  // every frame they are sent, never released
  // One after another while the pictures change, so that each keeps other pictures.
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(50ms);
    auto client = cmio::StreamClient::connect("");
    if (!client) break;
    static_cast<void>((*client)->start(*extension.device, *extension.output, [&](const cmio::StreamClient::Sample& sample) {
      std::lock_guard guard(keptMutex);
      kept.push_back(sample.sampleBuffer);
    }));
    stuck.push_back(std::move(*client));
  }
  Honest honest;
  if (!honest.start(extension)) return;
  measure("stuck clients", extension, honest, writer, seconds);
  stuck.clear();
  std::lock_guard guard(keptMutex);
  kept.clear();
}

void descriptors(double seconds) {
  Extension extension;
  if (!extension.start(64)) return;
  Honest honest;
  if (!honest.start(extension)) return;
  std::vector<UniqueFd> hogs;
  const auto hello = cmio::wire::encode(cmio::wire::Type::Hello, 1,
                                        cmio::wire::Hello{static_cast<uint32_t>(cmio::wire::Role::Application), 0});
  for (int i = 0; i < 65; ++i) {
    auto fd = cmio::connectTo(cmio::socketPathIn(extension.folder));
    if (!fd) break;
    static_cast<void>(cmio::sendDatagram(fd->get(), hello.bytes, hello.size));
    hogs.push_back(std::move(*fd));
  }
  bench::PacedWriter writer;
  measure("descriptors", extension, honest, writer, seconds);
}

// Another program that keeps `count` connections open and never greets, reconnecting once a
// second whatever the extension closed, until killed. Only system calls after fork.
pid_t silentProgram(const std::string& socketPath, int count) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int fds[512];
  for (int i = 0; i < count; ++i) fds[i] = -1;
  timespec lastRound{};
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const bool reconnect = now.tv_sec != lastRound.tv_sec;
    if (reconnect) lastRound = now;
    for (int i = 0; i < count && reconnect; ++i) {
      if (fds[i] >= 0) continue;
      fds[i] = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (connect(fds[i], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
    pollfd polls[512];
    for (int i = 0; i < count; ++i) polls[i] = {fds[i], POLLIN, 0};
    poll(polls, count, 50);
    for (int i = 0; i < count; ++i) {
      if (fds[i] < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[256];
      if (recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT) <= 0 || (polls[i].revents & POLLHUP)) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
  }
}

void silentConnections(double seconds) {
  Extension extension;
  if (!extension.start(std::nullopt)) return;
  const pid_t flood = silentProgram(cmio::socketPathIn(extension.folder), 300);
  std::this_thread::sleep_for(500ms);
  // The honest client comes while the flood goes on.
  Honest honest;
  const auto connecting = Clock::now();
  bool started = false;
  for (int attempt = 0; attempt < 50 && !started; ++attempt) {
    started = honest.start(extension);
    if (!started) std::this_thread::sleep_for(100ms);
  }
  const double connectMs = std::chrono::duration<double, std::milli>(Clock::now() - connecting).count();
  if (started) {
    std::printf("%-14s honest client connected in %.1f ms\n", "silent", connectMs);
    bench::PacedWriter writer;
    measure("silent", extension, honest, writer, seconds);
  } else {
    std::printf("%-14s honest client could not connect\n", "silent");
  }
  kill(flood, SIGKILL);
  waitpid(flood, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::string only = "stuck,descriptors,silent";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--attacks")) only = argv[i + 1];
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("tamberlo camera under attack (%.0f s each)\n", seconds);
  if (only.find("stuck") != std::string::npos) stuckClients(seconds);
  if (only.find("descriptors") != std::string::npos) descriptors(seconds);
  if (only.find("silent") != std::string::npos) silentConnections(seconds);
  return 0;
}
