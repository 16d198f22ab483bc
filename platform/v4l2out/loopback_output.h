// The V4L2 loopback output: writes the camera's output stream into a v4l2loopback device, where
// browsers and other applications read it as an ordinary camera.
//
// The extension makes one LoopbackOutput, starts it, and hands it the frame of every tick, as one
// more client of its output stream while an application reads the device. The output finds the
// device (an explicit path, else the node whose card label is "Tamberlo"), sets 1280 × 720 YUYV
// at 30 frames per second once per opening, starts streaming (VIDIOC_STREAMON), writes one frame
// so that applications can find the camera, and from then on writes each frame it takes,
// converted to YUYV, while a reader is there. Before it closes the device, on stop() and on every
// loss, it stops streaming (VIDIOC_STREAMOFF).
//
// Why streaming: v4l2loopback 0.12 (Debian 12's) counts an opener as its writer only once it
// calls STREAMON. A writer that only write()s leaves the node, once it closes, offering neither
// output nor capture, and nothing can use it until the module is reloaded. A writer that streamed
// leaves it taking output again, even when it dies without STREAMOFF (the kernel's close counts). No device means the output is off (one info line), never an error: it looks again
// every few seconds, and after a device goes away or refuses a write (logged once per outage)
// it does the same.
//
// Whether an application reads: v4l2loopback 0.13 and later (and 0.12 builds that carry the
// patch, such as Ubuntu's) send a client-usage event when a reader starts or stops streaming;
// the writer waits for it and costs nothing meanwhile. Older drivers (Debian 12 ships 0.12.7)
// send nothing, so there an application that has the device open counts as reading: the writer
// counts the node's openers once at opening and then follows its opens and closes, a few times
// a second, counting them afresh after any change.
//
// Threads: submit() is called on the extension's timer queue and returns at once; conversion,
// writing and watching for readers run on the output's own thread ("tamberlo.v4l2"), which
// takes frames from a one-slot mailbox: a frame it has not taken when the next arrives is
// dropped, never queued.
// start(), stop() and the destructor belong to one owner thread (not the output's own thread,
// and not from inside the consuming handler). isConsuming(), devicePath() and statistics() are
// safe anywhere.
//
// Ownership: submit() takes a new reference to the frame and lets it go once written or dropped;
// the frame is only read. The output shares `io` with whoever made it and calls it only from its
// own thread.
//
// Failures: the output itself never returns one. What goes wrong with a device is logged (once
// per distinct trouble) and retried, as above; only a bad switch in the settings is an Error.
#pragma once

#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/latest_slot.h"
#include "platform/base/unique_fd.h"
#include "platform/log/log.h"
#include "platform/media/frame.h"
#include "platform/outputs/camera_output.h"
#include "platform/v4l2out/video_device_io.h"
#include "shared/camera_identity.h"

namespace tamberlo::v4l2out {

struct LoopbackOutputSettings {
  // Off means start() does nothing at all.
  bool enabled = true;
  // The node to write; empty means the node whose card label is `cardLabel`.
  std::string devicePath;
  std::string cardLabel = camera::kLoopbackCardLabel;
  // How long to wait before looking for the device again.
  std::chrono::milliseconds retryInterval{3000};

  // Defaults, changed by the environment:
  //   TAMBERLO_V4L2_OUTPUT=0 (or off, no, false) switches the output off;
  //   TAMBERLO_V4L2_DEVICE=/dev/videoN names the node to write.
  static LoopbackOutputSettings fromEnvironment();
  // Applies `-v4l2Output YES|NO` and `-v4l2Device PATH` pairs from a command line (later pairs
  // win; unknown arguments are left alone). A bad value fails with EINVAL and words that name
  // it; the pairs before it are applied already.
  Result<void> applyArguments(const std::vector<std::string>& arguments);
};

// The consuming handler hears true once a device is open and configured and either waits for its
// first frame or has a reader, and false when neither holds any more or the device is lost.
class LoopbackOutput final : public outputs::CameraOutput {
 public:
  struct Statistics {
    uint64_t framesWritten = 0;
    // Frames replaced in the mailbox before the writer took them, or refused as malformed.
    uint64_t framesDropped = 0;
    uint64_t writeFailures = 0;
  };

  // `io` defaults to the kernel; `logger` receives the one-line reports.
  explicit LoopbackOutput(LoopbackOutputSettings settings, std::shared_ptr<VideoDeviceIO> io = nullptr,
                          log::Logger logger = defaultLogger());
  ~LoopbackOutput() override;
  LoopbackOutput(const LoopbackOutput&) = delete;
  LoopbackOutput& operator=(const LoopbackOutput&) = delete;

  // Set before start().
  void setConsumingHandler(ConsumingHandler handler) override;

  // Starts the writer thread, which looks for the device at once. Does nothing when disabled
  // or already started; logs why when the output cannot run at all.
  void start() override;
  // Closes the device and joins the writer thread; a frame in the mailbox is dropped.
  void stop() override;

  // Offers the tick's frame (1280 × 720 BGRA); never blocks on the device. Frames offered while
  // the output is not consuming are ignored.
  void submit(const media::Frame& frame) override;

  // True while a device is open and configured, and an application reads it (or the first frame
  // is still to be written).
  bool isConsuming() const override { return consuming_.load(); }
  // How many applications read the device now open, as far as the driver tells (0 with none
  // open; 1 when it cannot tell, see ReaderDetection::Assumed).
  int readerCount() const { return readers_.load(); }
  // How a reader is told apart, for the device now open.
  enum class ReaderDetection { None, ClientUsageEvents, Openers, Assumed };
  // The node being written, empty while none is.
  std::string devicePath() const;
  Statistics statistics() const;

  static log::Logger defaultLogger();

 private:
  void run();
  void attemptOpen();
  Result<int> openConfigured(const std::string& path, const std::string& requiredLabel);
  Result<void> configureFormat(int fd, const std::string& path);
  void writeFrame(const media::Frame& frame);
  void closeDevice();
  void stopStreamingAndClose();
  std::string describeRefusal(const std::string& path, const v4l2_capability& capability, uint32_t caps);
  void reportOutage(log::Level level, const std::string& message);
  void setConsuming(bool consuming);
  void watchForReaders(const std::string& path);
  void readClientUsage();
  void followOpeners();
  void setReaders(int readers);
  void updateConsuming();
  void wake();

  const LoopbackOutputSettings settings_;
  const std::shared_ptr<VideoDeviceIO> io_;
  const log::Logger logger_;
  ConsumingHandler consumingHandler_;  // set before start, then read only
  std::atomic<bool> consuming_{false};

  // Written by submit() and stop(), waited on by the writer together with the device.
  UniqueFd wakeFd_;
  int wakeError_ = 0;  // errno when the wake descriptor could not be made

  // guarded by mutex_
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::string openPath_;
  Statistics statistics_;

  // The newest frame submitted and not yet written: submit() puts (under mutex_, against stop()),
  // the writer takes.
  LatestSlot<media::Frame> mailbox_;

  // owner thread only
  std::thread writer_;

  // writer thread only
  int fd_ = -1;
  size_t bytesPerLine_ = 0;
  size_t imageSize_ = 0;
  std::vector<uint8_t> converted_;
  std::chrono::steady_clock::time_point nextAttempt_{};
  std::string reportedOutage_;
  // Outage lines told lately: a trouble that comes back within kOutageRepeat is not told again.
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> recentOutages_;
  // What countOpeners gave for the node refused last, and when (it reads all of /proc).
  std::string openersPath_;
  Result<int> openersCounted_ = 0;
  std::chrono::steady_clock::time_point openersCountedAt_{};
  bool malformedReported_ = false;
  ReaderDetection detection_ = ReaderDetection::None;
  int openersWatch_ = -1;
  std::atomic<int> readers_{0};  // written by the writer only; atomic for readerCount()
  bool firstFramePending_ = false;
};

}  // namespace tamberlo::v4l2out
