#include "tests/extension/camera_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/wire/rendezvous.h"
#include "shared/camera_identity.h"

namespace tamberlo::testing {

std::string binPath(const std::string& name) { return std::string(TAMBERLO_BIN_DIR) + "/" + name; }

ExtensionProcess::ExtensionProcess(std::optional<unsigned> maxOpenFiles, const std::vector<std::string>& environment,
                                   const std::string& program) {
  serviceFolder_ = temp_.path() + "/camera";
  setenv(cmio::kServiceDirEnvironment, serviceFolder_.c_str(), 1);
  setenv("TAMBERLO_LOG", "stderr", 1);
  cmio::resetApplicationConnection();
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{program.empty() ? binPath("tamberlo-camera-extension") : program}, environment,
      temp_.path() + "/extension.log", maxOpenFiles);
  const auto deadline = Clock::now() + 20s;
  const std::string socket = cmio::socketPathIn(serviceFolder_);
  while (Clock::now() < deadline && process_->running()) {
    struct stat st {};
    if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && log().find("serving the camera") != std::string::npos) {
      started_ = true;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

ExtensionProcess::~ExtensionProcess() {
  cmio::resetApplicationConnection();
  process_->signal(SIGTERM);
  if (!process_->wait(20s)) process_->signal(SIGKILL);
  process_->wait(10s);
}

bool ExtensionProcess::waitForLog(const std::string& text, std::chrono::milliseconds timeout, size_t from) const {
  const auto deadline = Clock::now() + timeout;
  auto found = [&] {
    const std::string all = log();
    return all.size() > from && all.find(text, from) != std::string::npos;
  };
  while (Clock::now() < deadline) {
    if (found()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return found();
}

size_t ExtensionProcess::logCount(const std::string& text, size_t from) const {
  const std::string all = log();
  size_t n = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (size_t at = all.find(text, from); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

double ExtensionProcess::cpuSeconds() const {
  std::ifstream file("/proc/" + std::to_string(process_->pid()) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fields after the command name in parentheses: utime and stime are the 12th and 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // Index 0 is the state letter, so utime is 11 and stime 12. At 100 ticks a second, a sum of 250
  // gives 2.5 seconds.
  for (int i = 0; i < 13 && fields >> field; ++i)
    if (i == 11 || i == 12) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<CameraObjects> findCamera() {
  const auto device = cmio::findDeviceByUID(camera::kDeviceID);
  if (!device) return std::nullopt;
  CameraObjects objects;
  objects.device = *device;
  const auto search = cmio::findInputStream(*device);
  const auto output = cmio::findOutputStream(*device);
  if (!search.inputStream || !output) return std::nullopt;
  objects.input = *search.inputStream;
  objects.output = *output;
  return objects;
}

media::Frame solidFrame(uint32_t word) {
  media::Frame frame = media::PixelBufferPool::shared().create(camera::kFrameWidth, camera::kFrameHeight).value();
  media::PixelBufferLock lock(frame, media::kLockNone);
  // Goes by the data size and not by width and height, so padding at the row ends gets the word
  // too.
  for (size_t i = 0; i < frame->dataSize() / 4; ++i) std::memcpy(lock.data() + i * 4, &word, 4);
  return frame;
}

uint32_t firstWord(const media::Frame& frame) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  uint32_t word = 0;
  // Without data the result stays 0, the same as for a frame whose first word is 0.
  if (lock.data()) std::memcpy(&word, lock.data(), 4);
  return word;
}

FrameRecorder::FrameRecorder(const std::string& folder) {
  if (auto connected = cmio::StreamClient::connect(folder)) client_ = std::move(*connected);
}

// client_ is declared first and would be destroyed last. Resetting it here destroys the client
// while the mutex and vectors used by its callback still exist.
FrameRecorder::~FrameRecorder() { client_.reset(); }

cmio::ServiceStatus FrameRecorder::start(const CameraObjects& camera) {
  return cmio::statusOf(client_->start(camera.device, camera.output, [this](const cmio::StreamClient::Sample& sample) {
    Arrival arrival{Clock::now(), sample.hostTimeNs, firstWord(sample.sampleBuffer->imageBuffer)};
    std::lock_guard lock(mutex_);
    arrivals_.push_back(arrival);
    last_ = sample.sampleBuffer->imageBuffer;
    if (keepWord_ == arrival.word) kept_.push_back(sample.sampleBuffer->imageBuffer);
    changed_.notify_all();
  }));
}

cmio::ServiceStatus FrameRecorder::stop() { return cmio::statusOf(client_->stop()); }

void FrameRecorder::keepFramesWithWord(std::optional<uint32_t> word) {
  std::lock_guard lock(mutex_);
  keepWord_ = word;
}

void FrameRecorder::releaseKeptFrames() {
  // Declared outside the locked block, so that the kept frames are let go after the mutex is free.
  std::vector<media::Frame> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(kept_);
    // last_ holds a reference as well; lastFrame is then null until the next arrival.
    last_ = nullptr;
  }
}

size_t FrameRecorder::count() const {
  std::lock_guard lock(mutex_);
  return arrivals_.size();
}

std::vector<FrameRecorder::Arrival> FrameRecorder::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

bool FrameRecorder::waitUntil(const std::function<bool(const std::vector<Arrival>&)>& predicate,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held. It must use the vector it is given, as calling count or
  // arrivals from it would lock the mutex twice. On time-out the result is the predicate's last
  // answer.
  return changed_.wait_for(lock, timeout, [&] { return predicate(arrivals_); });
}

bool FrameRecorder::waitForCount(size_t n, std::chrono::milliseconds timeout) const {
  // Counts from construction on; a stop and a new start do not reset it.
  return waitUntil([n](const std::vector<Arrival>& a) { return a.size() >= n; }, timeout);
}

media::Frame FrameRecorder::lastFrame() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace tamberlo::testing
