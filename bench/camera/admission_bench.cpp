// Who gets into the real extension while other programs crowd it, and what its log does then.
// Each attack runs against a fresh extension that a writer feeds (a new picture every 1/30 s,
// as Tamberlo does while it shows a loop) and that an honest client watches from before the
// attack on:
//   pollers:   3 programs × 60 connections, each asking one property every 5 s (reconnecting at
//              its next turn when it was closed)
//   reconnect: 3 programs connecting again and again as fast as they can, keeping 80 each
//   churn:     3 programs connecting, greeting and hanging up again as fast as they can
//   flood:     3 programs breaking the protocol, sending unusable buffers, asking without
//              reading the answers, never greeting and starting and stopping the input, in a loop
// For each: how long a new `tamberlo-camera watch` takes from its start to its first frame, and
// its frame rate and largest gap; the honest client's rate and largest gap; how many of the
// writer's pictures it saw; and the extension's log lines per minute meanwhile.
// Exits 1, saying why, when it could not measure (no camera, no frames, no watch).
// Usage: bench_camera_admission [--seconds N] [--flood-seconds N] [--attacks pollers,reconnect,churn,flood]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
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
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/paced_writer.h"
#include "platform/cmio/client/input_stream_writer.h"
#include "platform/cmio/wire/rendezvous.h"
#include "platform/cmio/client/stream_client.h"
#include "platform/cmio/wire/wire_protocol.h"
#include "shared/camera_identity.h"
#include "tests/cmio/raw_peer.h"
#include "tests/extension/camera_test_support.h"

using namespace tamberlo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace wire = cmio::wire;

namespace {

[[noreturn]] void notMeasured(const std::string& why) {
  std::fprintf(stderr, "bench_camera_admission: NOT MEASURED: %s\n", why.c_str());
  std::exit(1);
}

uint64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1'000'000;
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

int connectRaw(const sockaddr_un& address) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendRaw(int fd, const wire::Message& message, int descriptor = -1) {
  static_cast<void>(cmio::sendDatagram(fd, message.bytes, message.size, descriptor));
}

const wire::Message& helloMessage() {
  static const auto hello =
      wire::encode(wire::Type::Hello, 1, wire::Hello{static_cast<uint32_t>(wire::Role::Application), 0});
  return hello;
}

// A program of `count` connections that each ask for the device list every `periodMs`, spread
// over the period; a connection the extension closed connects again at its next turn. Only
// system calls after fork.
pid_t pollerProgram(const std::string& socketPath, int count, uint64_t periodMs) {
  const sockaddr_un address = addressOf(socketPath);
  const auto& hello = helloMessage();
  std::vector<int> fds(static_cast<size_t>(count), -1);
  std::vector<uint64_t> due(static_cast<size_t>(count));
  std::vector<pollfd> polls(static_cast<size_t>(count));
  std::vector<wire::Message> requests;
  for (uint32_t id = 2; id < 2 + 64; ++id)
    requests.push_back(wire::encode(wire::Type::PropertyRequest, id,
                                    wire::PropertyRequest{cmio::kSystemObject, cmio::kPropertyDevices,
                                                          cmio::kPropertyScopeGlobal, cmio::kPropertyElementMain}));
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const uint64_t start = monotonicMs();
  for (int i = 0; i < count; ++i) due[i] = start + periodMs * static_cast<uint64_t>(i) / static_cast<uint64_t>(count);
  for (uint64_t turn = 0;; ++turn) {
    const uint64_t now = monotonicMs();
    uint64_t next = now + periodMs;
    for (int i = 0; i < count; ++i) {
      if (now >= due[i]) {
        if (fds[i] < 0) {
          fds[i] = connectRaw(address);
          if (fds[i] >= 0) sendRaw(fds[i], hello);
        } else {
          sendRaw(fds[i], requests[turn % requests.size()]);
        }
        due[i] += periodMs;
      }
      next = std::min(next, due[i]);
      polls[i] = {fds[i], POLLIN, 0};
    }
    poll(polls.data(), polls.size(), static_cast<int>(next > now ? next - now : 0));
    for (int i = 0; i < count; ++i) {
      if (fds[i] < 0 || !polls[i].revents) continue;
      unsigned char buffer[512];
      for (;;) {
        const ssize_t got = recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) continue;
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (got < 0 && errno == ECONNRESET) continue;  // the reason follows the reset
        close(fds[i]);
        fds[i] = -1;
        break;
      }
    }
  }
}

// A program that misbehaves in every way a peer can cause a line for, in a loop. Only system
// calls after fork.
pid_t floodProgram(const std::string& socketPath, const testing::CameraObjects& camera) {
  const sockaddr_un address = addressOf(socketPath);
  const auto& hello = helloMessage();
  const auto copyQueue = wire::encode(wire::Type::CopyBufferQueue, 2, wire::QueueRequest{camera.input, 0});
  const auto startInput = wire::encode(wire::Type::StartStream, 3, wire::StreamRequest{camera.device, camera.input});
  const auto stopInput = wire::encode(wire::Type::StopStream, 4, wire::StreamRequest{camera.device, camera.input});
  const auto request = wire::encode(wire::Type::PropertyRequest, 5,
                                    wire::PropertyRequest{cmio::kSystemObject, cmio::kPropertyDevices,
                                                          cmio::kPropertyScopeGlobal, cmio::kPropertyElementMain});
  wire::Frame body;
  body.streamID = camera.input;
  body.flags = wire::kFrameHasImage | wire::kFrameHasDescriptor;
  body.bufferID = 1;
  body.sequence = 1;
  body.width = 1280;
  body.height = 720;
  body.bytesPerRow = 5120;
  body.pixelFormat = camera::kPixelFormatBGRA;
  const auto frame = wire::encode(wire::Type::Frame, 0, body);
  const char garbage[] = "GET / HTTP/1.1\r\n\r\n";
  const pid_t pid = fork();
  if (pid != 0) return pid;
  auto awaitAnswer = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    unsigned char buffer[512];
    if (poll(&p, 1, 1000) > 0) static_cast<void>(recv(fd, buffer, sizeof buffer, MSG_DONTWAIT));
  };
  const int unsealed = memfd_create("flood", MFD_CLOEXEC);
  if (ftruncate(unsealed, 5120 * 720) != 0) _exit(1);
  std::vector<int> silent;
  for (;;) {
    if (int fd = connectRaw(address); fd >= 0) {  // garbage after the greeting
      sendRaw(fd, hello);
      send(fd, garbage, sizeof garbage, MSG_NOSIGNAL);
      awaitAnswer(fd);
      close(fd);
    }
    if (int fd = connectRaw(address); fd >= 0) {  // an unsealed buffer into the input
      sendRaw(fd, hello);
      awaitAnswer(fd);
      sendRaw(fd, copyQueue);
      awaitAnswer(fd);
      sendRaw(fd, startInput);
      sendRaw(fd, stopInput);
      sendRaw(fd, frame, unsealed);
      awaitAnswer(fd);
      close(fd);
    }
    if (int fd = connectRaw(address); fd >= 0) {  // requests whose answers it never reads
      sendRaw(fd, hello);
      for (int i = 0; i < 40; ++i) sendRaw(fd, request);
      usleep(2000);
      close(fd);
    }
    if (int fd = connectRaw(address); fd >= 0) {  // never greets
      silent.push_back(fd);
      if (silent.size() > 60) {
        close(silent.front());
        silent.erase(silent.begin());
      }
    }
  }
}

// The honest client, watching from before the attack on.
struct Honest {
  std::unique_ptr<cmio::StreamClient> client;
  std::mutex mutex;
  int64_t frames = 0;
  double maxGapMs = 0;
  std::optional<Clock::time_point> last;
  std::set<uint32_t> pictures;
  Clock::time_point since;

  bool start(const testing::CameraObjects& camera) {
    auto connected = cmio::StreamClient::connect("");
    if (!connected) return false;
    client = std::move(*connected);
    return client
        ->start(camera.device, camera.output,
                [this](const cmio::StreamClient::Sample& sample) {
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
                })
        .ok();
  }
  void reset() {
    std::lock_guard guard(mutex);
    frames = 0;
    maxGapMs = 0;
    last.reset();
    pictures.clear();
    since = Clock::now();
  }
};

struct WatchResult {
  double firstFrameMs = -1, fps = 0, maxGapMs = 0;
  int64_t frames = 0;
};

// A new `tamberlo-camera watch` for `seconds`: what it reports.
std::optional<WatchResult> newWatcher(double seconds, const std::string& outputPath) {
  testing::ChildProcess watch(
      {testing::binPath("tamberlo-camera"), "watch", "--seconds", std::to_string(seconds), "--json"}, {}, outputPath);
  const auto status = watch.wait(std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 30000));
  const std::string output = watch.output();
  const std::regex client(
      "\"frames\":([0-9]+),\"fps\":([0-9.]+),\"maxGapMs\":([0-9.]+),\"placeholderFrames\":[0-9]+,"
      "\"firstFrameMs\":(-?[0-9.]+)");
  std::smatch match;
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || !std::regex_search(output, match, client)) {
    std::fprintf(stderr, "tamberlo-camera watch failed: %s\n", output.c_str());
    return std::nullopt;
  }
  return WatchResult{std::stod(match[4]), std::stod(match[2]), std::stod(match[3]), std::stoll(match[1])};
}

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

void killAll(std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  pids.clear();
}

// One attack: the extension fed and watched, the attack started and given time to fill the
// camera, then a new watcher, all measured over `seconds`.
bool runAttack(const std::string& name, double seconds, bool watchNewcomer,
               const std::function<std::vector<pid_t>(const std::string&, const testing::CameraObjects&)>& attack) {
  testing::ExtensionProcess extension;
  if (!extension.started()) notMeasured("the extension did not start: " + extension.log());
  const auto camera = testing::findCamera();
  if (!camera) notMeasured("the camera was not reached: " + extension.log());
  bench::PacedWriter writer;
  writer.start();
  Honest honest;
  if (!honest.start(*camera)) notMeasured("the honest client could not start the stream");
  for (const auto until = Clock::now() + 10s; Clock::now() < until && !writer.connected;) std::this_thread::sleep_for(10ms);
  if (!writer.connected) notMeasured("the writer could not feed the camera");
  std::this_thread::sleep_for(300ms);

  const std::string socketPath = cmio::socketPathIn(extension.folder());
  std::vector<pid_t> attackers = attack(socketPath, *camera);
  std::this_thread::sleep_for(2s);  // the camera full, the attack at its height
  honest.reset();
  const int64_t sentBefore = writer.sent.load(), refusedBefore = writer.refused.load();
  const size_t logBefore = extension.logSize();
  const auto begin = Clock::now();
  std::optional<WatchResult> watched;
  if (watchNewcomer) {
    watched = newWatcher(std::min(seconds, 3.0), "/tmp/bench_camera_admission_watch_" + std::to_string(getpid()) + ".log");
    if (!watched || watched->frames == 0) notMeasured(name + ": the new watcher got no frame");
  }
  std::this_thread::sleep_until(begin + std::chrono::duration<double>(seconds));
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  const std::string added = extension.log().substr(logBefore);
  const size_t lines = lineCount(added);
  if (std::getenv("BENCH_SHOW_LOG")) std::fprintf(stderr, "%s", added.c_str());
  killAll(attackers);

  std::lock_guard guard(honest.mutex);
  const double honestElapsed = std::chrono::duration<double>(Clock::now() - honest.since).count();
  if (honest.frames == 0) notMeasured(name + ": the honest client received no frame");
  const int64_t sent = writer.sent.load() - sentBefore, refused = writer.refused.load() - refusedBefore;
  std::printf("%-10s", name.c_str());
  if (watched)
    std::printf(" new watch: first frame %.0f ms, %.1f fps, gap %.0f ms |", watched->firstFrameMs, watched->fps,
                watched->maxGapMs);
  std::printf(" honest: %.1f fps, gap %.0f ms, %zu of %lld pictures (%lld refused) | log %.0f lines/min\n",
              honest.frames / honestElapsed, honest.maxGapMs, honest.pictures.size(), static_cast<long long>(sent),
              static_cast<long long>(refused), lines * 60.0 / elapsed);
  const bool met = (!watched || (watched->firstFrameMs <= 1000 && watched->fps >= 29 && watched->maxGapMs <= 100)) &&
                   honest.frames / honestElapsed >= 29 && honest.maxGapMs <= 100 && lines * 60.0 / elapsed <= 100;
  std::printf("%-10s goals (first frame within 1 s, 30 fps, no gap over 100 ms, at most 100 lines/min): %s\n",
              name.c_str(), met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10, floodSeconds = 60;
  std::string only = "pollers,reconnect,churn,flood";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--flood-seconds")) floodSeconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--attacks")) only = argv[i + 1];
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("tamberlo camera admission (%.0f s each, flood %.0f s)\n", seconds, floodSeconds);
  if (only.find("pollers") != std::string::npos)
    runAttack("pollers", seconds, true, [](const std::string& socket, const auto&) {
      std::vector<pid_t> pids;
      for (int i = 0; i < 3; ++i) pids.push_back(pollerProgram(socket, 60, 5000));
      return pids;
    });
  if (only.find("reconnect") != std::string::npos) {
    std::vector<std::unique_ptr<testing::ReconnectStorm>> storms;
    runAttack("reconnect", seconds, true, [&](const std::string& socket, const auto&) {
      for (int i = 0; i < 3; ++i) storms.push_back(std::make_unique<testing::ReconnectStorm>(socket, 80));
      return std::vector<pid_t>{};
    });
  }
  if (only.find("churn") != std::string::npos) {
    std::vector<std::unique_ptr<testing::ReconnectStorm>> storms;
    runAttack("churn", seconds, true, [&](const std::string& socket, const auto&) {
      for (int i = 0; i < 3; ++i) storms.push_back(std::make_unique<testing::ReconnectStorm>(socket, 1));
      return std::vector<pid_t>{};
    });
  }
  if (only.find("flood") != std::string::npos)
    runAttack("flood", floodSeconds, false, [](const std::string& socket, const testing::CameraObjects& camera) {
      std::vector<pid_t> pids;
      for (int i = 0; i < 3; ++i) pids.push_back(floodProgram(socket, camera));
      return pids;
    });
  return 0;
}
