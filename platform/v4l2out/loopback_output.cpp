#include "platform/v4l2out/loopback_output.h"

#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/v4l2out/kernel_video_device_io.h"
#include "platform/v4l2out/yuyv_conversion.h"
#include "shared/camera_identity.h"
#include "platform/base/named_thread.h"

namespace tamberlo::v4l2out {
namespace {

constexpr int kWidth = camera::kFrameWidth;
constexpr int kHeight = camera::kFrameHeight;

// v4l2loopback's private event: the number of readers streaming from the device.
constexpr uint32_t kClientUsageEvent = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;
// Without that event, opens and closes of the node are looked at this often.
constexpr int kOpenerCheckMs = 250;
// v4l2loopback's name for itself in VIDIOC_QUERYCAP.
constexpr const char* kLoopbackDriver = "v4l2 loopback";
// A trouble told once is not told again for this long, even when others came in between.
constexpr auto kOutageRepeat = std::chrono::minutes(10);
// Openers of a node that takes no output are counted afresh at most this often: it reads /proc.
constexpr auto kOpenersRecount = std::chrono::seconds(30);

std::string fieldText(const uint8_t* field, size_t size) {
  return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
}

std::string seconds(std::chrono::milliseconds interval) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", interval.count() / 1000.0);
  return text;
}

}  // namespace

LoopbackOutputSettings LoopbackOutputSettings::fromEnvironment() {
  LoopbackOutputSettings settings;
  if (const auto on = outputs::switchFromEnvironment("TAMBERLO_V4L2_OUTPUT")) settings.enabled = *on;
  if (const char* value = std::getenv("TAMBERLO_V4L2_DEVICE"); value && *value) settings.devicePath = value;
  return settings;
}

Result<void> LoopbackOutputSettings::applyArguments(const std::vector<std::string>& arguments) {
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    const std::string& key = arguments[i];
    const std::string& value = arguments[i + 1];
    if (key == "-v4l2Output") {
      Result<bool> on = outputs::switchArgument(key, value);
      if (!on) return std::move(on).error();
      enabled = *on;
      ++i;
    } else if (key == "-v4l2Device") {
      devicePath = value;
      ++i;
    }
  }
  return {};
}

log::Logger LoopbackOutput::defaultLogger() { return log::extensionLogger(); }

LoopbackOutput::LoopbackOutput(LoopbackOutputSettings settings, std::shared_ptr<VideoDeviceIO> io, log::Logger logger)
    : settings_(std::move(settings)),
      io_(io ? std::move(io) : std::make_shared<KernelVideoDeviceIO>()),
      logger_(std::move(logger)),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      wakeError_(wakeFd_.valid() ? 0 : errno) {}

LoopbackOutput::~LoopbackOutput() { stop(); }

void LoopbackOutput::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(wakeFd_.get(), &one, sizeof one);
}

void LoopbackOutput::setConsumingHandler(ConsumingHandler handler) { consumingHandler_ = std::move(handler); }

void LoopbackOutput::start() {
  if (!settings_.enabled || writer_.joinable()) return;
  if (!wakeFd_.valid()) {
    logger_.error("cannot start the loopback output (%s)", std::strerror(wakeError_));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  nextAttempt_ = std::chrono::steady_clock::now();
  writer_ = startNamedThread("tamberlo.v4l2", [this] { run(); });
}

void LoopbackOutput::stop() {
  if (!writer_.joinable()) return;
  std::optional<media::Frame> dropped;  // let go of outside the lock: it may return to its pool
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped = mailbox_.take();
    if (dropped) ++statistics_.framesDropped;
  }
  wake();
  writer_.join();
  setConsuming(false);
}

void LoopbackOutput::submit(const media::Frame& frame) {
  if (!frame || !consuming_.load(std::memory_order_relaxed)) return;
  {
    // Under mutex_, so that no frame lands in the mailbox once stop() has emptied it. A frame
    // replaced untaken is counted by the slot.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    mailbox_.put(frame);
  }
  wake();
}

std::string LoopbackOutput::devicePath() const {
  std::lock_guard lock(mutex_);
  return openPath_;
}

LoopbackOutput::Statistics LoopbackOutput::statistics() const {
  std::lock_guard lock(mutex_);
  Statistics statistics = statistics_;
  statistics.framesDropped += mailbox_.dropped();
  return statistics;
}

// One wait covers the mailbox, stop(), the device's events and the next look for a device or
// for openers; with a device and no reader the thread sleeps until one of them comes.
void LoopbackOutput::run() {
  for (;;) {
    media::Frame frame;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      if (fd_ >= 0) frame = mailbox_.take().value_or(nullptr);
    }
    int timeoutMs = -1;
    if (frame) {
      writeFrame(frame);
      // The device is looked at after every frame without waiting: on a loaded machine the
      // next frame is often there before this one is written, and going straight back to the
      // mailbox would never hear a reader leave.
      timeoutMs = 0;
    } else if (fd_ < 0) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextAttempt_ - std::chrono::steady_clock::now());
      timeoutMs = static_cast<int>(std::max<int64_t>(0, wait.count()));
    } else if (openersWatch_ >= 0) {
      timeoutMs = kOpenerCheckMs;
    }
    const Result<int> woken = io_->waitForEvent(fd_, wakeFd_.get(), timeoutMs);
    uint64_t count;
    [[maybe_unused]] ssize_t drained = read(wakeFd_.get(), &count, sizeof count);
    if (fd_ < 0) {
      if (std::chrono::steady_clock::now() >= nextAttempt_) attemptOpen();
      continue;
    }
    if (!woken) {
      std::string path;
      {
        std::lock_guard lock(mutex_);
        path = openPath_;
      }
      reportOutage(log::Level::Error, "cannot wait on " + path + " (" + woken.error().message +
                                          "); looking for the device again every " + seconds(settings_.retryInterval));
      closeDevice();
      nextAttempt_ = std::chrono::steady_clock::now() + settings_.retryInterval;
      continue;
    }
    if (*woken & VideoDeviceIO::kDeviceEvent) readClientUsage();
    if (openersWatch_ >= 0) followOpeners();
  }
  io_->closeWatch(openersWatch_);
  openersWatch_ = -1;
  stopStreamingAndClose();
  readers_ = 0;
  std::lock_guard lock(mutex_);
  openPath_.clear();
}

void LoopbackOutput::attemptOpen() {
  nextAttempt_ = std::chrono::steady_clock::now() + settings_.retryInterval;
  std::vector<std::string> candidates;
  std::string requiredLabel;
  if (!settings_.devicePath.empty()) {
    candidates.push_back(settings_.devicePath);
  } else {
    requiredLabel = settings_.cardLabel;
    // Only nodes that carry the label (or whose name sysfs cannot tell) are opened, so that
    // looking every few seconds never wakes a real camera.
    for (const VideoNode& node : io_->listNodes()) {
      if (node.name.empty() || node.name == requiredLabel) candidates.push_back(node.path);
    }
  }
  std::string reasons;
  for (const std::string& path : candidates) {
    const Result<int> opened = openConfigured(path, requiredLabel);
    if (opened) {
      fd_ = *opened;
      reportedOutage_.clear();
      recentOutages_.clear();
      openersPath_.clear();
      {
        std::lock_guard lock(mutex_);
        openPath_ = path;
      }
      watchForReaders(path);
      const char* how = detection_ == ReaderDetection::ClientUsageEvents ? "while an application streams from it"
                        : detection_ == ReaderDetection::Openers
                            ? "while an application has it open (this v4l2loopback sends no client-usage events)"
                            : "all the time (it cannot tell whether an application reads it)";
      logger_.notice("writing the camera to %s (%dx%d YUYV, 30 fps) %s", path.c_str(), kWidth, kHeight,
                     how);
      return;
    }
    const std::string& reason = opened.error().message;
    if (!reason.empty()) reasons += (reasons.empty() ? "" : "; ") + reason;
  }
  if (reasons.empty()) {
    reportOutage(log::Level::Info, "no V4L2 loopback device labelled \"" + settings_.cardLabel +
                                       "\"; the loopback output is off until one appears");
  } else {
    reportOutage(log::Level::Error, reasons + "; trying again every " + seconds(settings_.retryInterval));
  }
}

// A descriptor open on `path` with the format set; else the reason, in words for the log. A node
// with another card label is simply not ours: ENODEV with no words, as nothing is wrong with it.
Result<int> LoopbackOutput::openConfigured(const std::string& path, const std::string& requiredLabel) {
  const Result<int> opened = io_->openDevice(path);
  if (!opened) return opened.error().reworded("cannot open " + path + ": " + opened.error().message);
  const int fd = *opened;
  auto refuse = [&](Error why) {
    io_->closeDevice(fd);
    return why;
  };
  v4l2_capability capability{};
  if (Result<void> queried = io_->control(fd, VIDIOC_QUERYCAP, &capability); !queried) {
    return refuse(queried.error().reworded(path + " is not a V4L2 device (" + queried.error().message + ")"));
  }
  if (!requiredLabel.empty() && fieldText(capability.card, sizeof capability.card) != requiredLabel) {
    return refuse(posixError(ENODEV, ""));
  }
  const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                          : capability.capabilities;
  // With exclusive_caps a loopback node offers output only while nobody else writes to it.
  if (!(caps & V4L2_CAP_VIDEO_OUTPUT)) {
    return refuse(posixError(EBUSY, describeRefusal(path, capability, caps)));
  }
  if (!(caps & V4L2_CAP_READWRITE)) return refuse(posixError(EINVAL, path + " does not take write()"));

  if (Result<void> configured = configureFormat(fd, path); !configured) {
    return refuse(configured.error());
  }
  // Before the first frame, so that the driver counts this opener as its writer (see the header).
  // Writing without it would leave a 0.12 driver unusable once we close, so a node that refuses
  // is not written at all.
  int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  if (Result<void> started = io_->control(fd, VIDIOC_STREAMON, &type); !started) {
    return refuse(started.error().reworded(path + " refused to start streaming (" + started.error().message + ")"));
  }
  return fd;
}

// Why a node offers no output, in words for the log, from what it tells: its driver, its caps,
// and whether other programs have it open.
std::string LoopbackOutput::describeRefusal(const std::string& path, const v4l2_capability& capability,
                                            uint32_t caps) {
  const std::string driver = fieldText(capability.driver, sizeof capability.driver);
  if (driver != kLoopbackDriver) {
    return path + " takes no video output (its driver is \"" + driver + "\", not v4l2loopback)";
  }
  const auto now = std::chrono::steady_clock::now();
  if (path != openersPath_ || now - openersCountedAt_ >= kOpenersRecount) {
    openersPath_ = path;
    openersCountedAt_ = now;
    openersCounted_ = io_->countOpeners(path);
  }
  // Our own descriptor is one of the openers.
  const int others = openersCounted_ ? std::max(0, *openersCounted_ - 1) : -1;
  const std::string openers = others < 0    ? "whether other programs have it open cannot be told"
                              : others == 0 ? "no other program of this user has it open"
                                            : "other programs of this user have it open";
  if (caps & V4L2_CAP_VIDEO_CAPTURE) {
    return path + " takes no video output: it offers only video capture, as while another program writes to it; " +
           openers;
  }
  return path + " takes no video output: it offers neither output nor capture, as v4l2loopback 0.12 is left after "
                "a program wrote to it without streaming; " +
         openers +
         "; it works again once the module is reloaded (sudo modprobe -r v4l2loopback, then load it again) with "
         "every program that uses it closed";
}

// VIDIOC_S_FMT and VIDIOC_S_PARM on an open node; the reason in words when it will not take
// 1280 × 720 YUYV in a layout we can write.
Result<void> LoopbackOutput::configureFormat(int fd, const std::string& path) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  format.fmt.pix.width = kWidth;
  format.fmt.pix.height = kHeight;
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  format.fmt.pix.bytesperline = yuyvBytesPerRow(kWidth);
  format.fmt.pix.sizeimage = yuyvBytesPerRow(kWidth) * kHeight;
  format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
  format.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
  format.fmt.pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
  format.fmt.pix.xfer_func = V4L2_XFER_FUNC_709;
  if (Result<void> set = io_->control(fd, VIDIOC_S_FMT, &format); !set) {
    return set.error().reworded(path + " refused 1280x720 YUYV (" + set.error().message + ")");
  }
  // The driver's answer sizes our buffer, so a nonsensical one is refused rather than trusted.
  const v4l2_pix_format& pix = format.fmt.pix;
  const size_t minimumLine = yuyvBytesPerRow(kWidth);
  const size_t bytesPerLine = pix.bytesperline ? pix.bytesperline : minimumLine;
  if (pix.width != static_cast<uint32_t>(kWidth) || pix.height != static_cast<uint32_t>(kHeight) ||
      pix.pixelformat != V4L2_PIX_FMT_YUYV || bytesPerLine < minimumLine || bytesPerLine > 2 * minimumLine ||
      pix.sizeimage < bytesPerLine * kHeight || pix.sizeimage > 2 * bytesPerLine * kHeight) {
    return posixError(EINVAL, path + " does not take 1280x720 YUYV as asked (it answers " + std::to_string(pix.width) +
                             "x" + std::to_string(pix.height) + ", " + std::to_string(bytesPerLine) +
                             "-byte lines, " + std::to_string(pix.sizeimage) + "-byte images)");
  }

  v4l2_streamparm parameters{};
  parameters.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  parameters.parm.output.timeperframe.numerator = static_cast<uint32_t>(camera::kFrameDurationValue);
  parameters.parm.output.timeperframe.denominator = static_cast<uint32_t>(camera::kFrameDurationTimescale);
  // The rate is what readers are told, not how we pace: a device that keeps its own still works.
  if (Result<void> set = io_->control(fd, VIDIOC_S_PARM, &parameters); !set) {
    logger_.info("%s kept its own frame rate (%s)", path.c_str(), set.error().message.c_str());
  }

  bytesPerLine_ = bytesPerLine;
  imageSize_ = pix.sizeimage;
  converted_.assign(imageSize_, 0);
  return {};
}

void LoopbackOutput::writeFrame(const media::Frame& frame) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  if (!lock.ok() || frame->width() != kWidth || frame->height() != kHeight ||
      frame->pixelFormat() != camera::kPixelFormatBGRA || frame->bytesPerRow() < 4u * kWidth) {
    {
      std::lock_guard guard(mutex_);
      ++statistics_.framesDropped;
    }
    if (!malformedReported_) {
      malformedReported_ = true;
      logger_.error("loopback output ignores a %dx%d frame that is not 1280x720 BGRA", frame->width(),
                    frame->height());
    }
    return;
  }
  convertBGRAToYUYV(lock.data(), frame->bytesPerRow(), converted_.data(), bytesPerLine_, kWidth, kHeight);
  const Result<size_t> written = io_->writeBytes(fd_, converted_.data(), imageSize_);
  if (written && *written == imageSize_) {
    {
      std::lock_guard guard(mutex_);
      ++statistics_.framesWritten;
    }
    if (firstFramePending_) {
      firstFramePending_ = false;
      updateConsuming();
    }
    return;
  }
  if (!written && isErrno(written.error(), EAGAIN)) {  // busy this instant: this frame is lost, the next may go
    std::lock_guard guard(mutex_);
    ++statistics_.framesDropped;
    return;
  }
  std::string path;
  {
    std::lock_guard guard(mutex_);
    ++statistics_.writeFailures;
    path = openPath_;
  }
  const std::string why = !written ? written.error().message
                                   : "wrote " + std::to_string(*written) + " of " + std::to_string(imageSize_) +
                                         " bytes";
  reportOutage(log::Level::Error, "cannot write to " + path + " (" + why + "); looking for the device again every " +
                                      seconds(settings_.retryInterval));
  closeDevice();
  nextAttempt_ = std::chrono::steady_clock::now() + settings_.retryInterval;
}

void LoopbackOutput::closeDevice() {
  io_->closeWatch(openersWatch_);
  openersWatch_ = -1;
  detection_ = ReaderDetection::None;
  readers_ = 0;
  firstFramePending_ = false;
  stopStreamingAndClose();
  std::optional<media::Frame> stale;
  {
    std::lock_guard lock(mutex_);
    openPath_.clear();
    stale = mailbox_.take();
    if (stale) ++statistics_.framesDropped;
  }
  setConsuming(false);
}

// The driver takes the node back as an output only from a writer that stops its stream (or
// closes after STREAMON): both, in this order, whatever the reason for closing. A device that has
// gone answers STREAMOFF with an error, which changes nothing.
void LoopbackOutput::stopStreamingAndClose() {
  if (fd_ < 0) return;
  int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  [[maybe_unused]] Result<void> stopped = io_->control(fd_, VIDIOC_STREAMOFF, &type);
  io_->closeDevice(fd_);
  fd_ = -1;
}

void LoopbackOutput::reportOutage(log::Level level, const std::string& message) {
  // Retrying every few seconds must not fill the log: each distinct trouble is told once, and
  // one that comes back after another is told again only after a while.
  if (message == reportedOutage_) return;
  reportedOutage_ = message;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(recentOutages_, [&](const auto& told) { return now - told.second >= kOutageRepeat; });
  for (const auto& told : recentOutages_) {
    if (told.first == message) return;
  }
  recentOutages_.emplace_back(message, now);
  logger_.log(level, "%s", message.c_str());
}

// Applications find a loopback camera only once something was written to it, so one frame goes
// out at once; after that the output is a client of the pump only while a reader is there.
void LoopbackOutput::watchForReaders(const std::string& path) {
  readers_ = 0;
  firstFramePending_ = true;
  v4l2_event_subscription subscription{};
  subscription.type = kClientUsageEvent;
  subscription.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
  if (io_->control(fd_, VIDIOC_SUBSCRIBE_EVENT, &subscription)) {
    detection_ = ReaderDetection::ClientUsageEvents;
  } else {
    const Result<int> watch = io_->watchOpenings(path);
    const Result<int> openers = watch ? io_->countOpeners(path) : watch;
    if (openers) {
      openersWatch_ = *watch;
      detection_ = ReaderDetection::Openers;
      readers_ = std::max(0, *openers - 1);  // this writer is one of them
    } else {
      if (watch) io_->closeWatch(*watch);
      detection_ = ReaderDetection::Assumed;
      readers_ = 1;
    }
  }
  updateConsuming();
}

void LoopbackOutput::readClientUsage() {
  // Bounded, so that a device that never stops reporting cannot keep the thread here.
  for (int i = 0; i < 64; ++i) {
    v4l2_event event{};
    if (!io_->control(fd_, VIDIOC_DQEVENT, &event)) break;
    if (event.type == kClientUsageEvent) {
      uint32_t count;
      std::memcpy(&count, event.u.data, sizeof count);
      setReaders(static_cast<int>(std::min<uint32_t>(count, 1u << 20)));
    }
    if (event.pending == 0) break;
  }
}

// Counted afresh after any open or close: the watch only says that something changed.
void LoopbackOutput::followOpeners() {
  if (!io_->readOpenings(openersWatch_)) return;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    path = openPath_;
  }
  // Openers that cannot be counted any more count as a reader: better a frame too many than none.
  const Result<int> openers = io_->countOpeners(path);
  setReaders(openers ? std::max(0, *openers - 1) : 1);
}

void LoopbackOutput::setReaders(int readers) {
  if ((readers > 0) != (readers_ > 0)) {
    std::string path;
    {
      std::lock_guard lock(mutex_);
      path = openPath_;
    }
    logger_.info(readers > 0 ? "an application reads %s" : "no application reads %s any more",
                 path.c_str());
  }
  readers_ = readers;
  updateConsuming();
}

void LoopbackOutput::updateConsuming() { setConsuming(fd_ >= 0 && (firstFramePending_ || readers_ > 0)); }

void LoopbackOutput::setConsuming(bool consuming) {
  if (consuming_.exchange(consuming) != consuming && consumingHandler_) consumingHandler_(consuming);
}

}  // namespace tamberlo::v4l2out
