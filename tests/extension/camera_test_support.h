// Helpers for tests that run the real camera extension: the extension process started in a
// private folder and ended again, and clients that record what they receive.
// Every wait has an explicit time-out; time-outs are generous because other work shares the CPU.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cmio/wire/cmio_types.h"
#include "platform/cmio/client/stream_client.h"
#include "platform/media/frame.h"
#include "tests/cmio/status_printing.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace tamberlo::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string binPath(const std::string& name);

// The real tamberlo-camera-extension serving in a private folder. The test process's
// TAMBERLO_CAMERA_SERVICE_DIR points there (children inherit it), and the application-side
// connection is reset at start and end.
class ExtensionProcess {
 public:
  // `environment` ("NAME=value") is added to the test's own; `program` replaces the built
  // extension (a copy of it elsewhere, say).
  explicit ExtensionProcess(std::optional<unsigned> maxOpenFiles = std::nullopt,
                            const std::vector<std::string>& environment = {}, const std::string& program = {});
  ~ExtensionProcess();
  const std::string& folder() const { return serviceFolder_; }
  bool started() const { return started_; }
  ChildProcess& process() { return *process_; }
  std::string log() const { return process_->output(); }
  // Waits for text to appear in the log after its first `from` characters.
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = 10s, size_t from = 0) const;
  size_t logSize() const { return log().size(); }
  // How often text appears in the log after its first `from` characters.
  size_t logCount(const std::string& text, size_t from = 0) const;
  // Seconds of CPU (user and system) the process has used so far.
  double cpuSeconds() const;

 private:
  TempFolder temp_;
  std::string serviceFolder_;
  std::unique_ptr<ChildProcess> process_;
  bool started_ = false;
};

struct CameraObjects {
  cmio::ObjectID device = 0;
  cmio::ObjectID output = 0;
  cmio::ObjectID input = 0;
};
// Through the application-side calls; absent when the camera is not there.
std::optional<CameraObjects> findCamera();

// A pool frame filled with one colour (BGRA word).
media::Frame solidFrame(uint32_t word);
// The first 32-bit word of a frame.
uint32_t firstWord(const media::Frame& frame);

// An output-stream client that records every arrival.
class FrameRecorder {
 public:
  struct Arrival {
    Clock::time_point at;
    uint64_t hostTimeNs = 0;  // when the extension sent it
    uint32_t word = 0;        // its first pixel
  };
  explicit FrameRecorder(const std::string& folder = "");
  ~FrameRecorder();
  bool connected() const { return client_ != nullptr; }
  cmio::ServiceStatus start(const CameraObjects& camera);
  cmio::ServiceStatus stop();
  // Keep the references of received frames whose first pixel is `word` until released, as a
  // consumer that holds on to buffers does. (A client keeps only a few frames before the
  // service stops sending it more, so keeping everything would starve this one.)
  void keepFramesWithWord(std::optional<uint32_t> word);
  void releaseKeptFrames();

  size_t count() const;
  std::vector<Arrival> arrivals() const;
  // Waits until the predicate over all arrivals holds.
  bool waitUntil(const std::function<bool(const std::vector<Arrival>&)>& predicate,
                 std::chrono::milliseconds timeout = 10s) const;
  bool waitForCount(size_t n, std::chrono::milliseconds timeout = 10s) const;
  media::Frame lastFrame() const;

 private:
  std::unique_ptr<cmio::StreamClient> client_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Arrival> arrivals_;  // guarded by mutex_
  media::Frame last_;              // guarded by mutex_
  std::optional<uint32_t> keepWord_;  // guarded by mutex_
  std::vector<media::Frame> kept_;  // guarded by mutex_
};

}  // namespace tamberlo::testing
