#include "app/camera/camera_feeder.h"

#include <QPointer>

#include "app/app_log.h"
#include "shared/camera_identity.h"

namespace tamberlo::camera {
namespace {

const log::Logger& logger() { return app::appLogger("feeder"); }

template <typename T, typename Print>
std::string printList(const std::vector<T>& items, Print print) {
  std::string text = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) text += ", ";
    text += print(items[i]);
  }
  return text + "]";
}

QString words(const Error& error) { return QString::fromStdString(error.message); }

}  // namespace

CameraFeeder::CameraFeeder(QObject* parent) : QObject(parent), status_(QString::fromUtf8(kNotConnected)) {
  retryTimer_.setSingleShot(true);
  QObject::connect(&retryTimer_, &QTimer::timeout, this, &CameraFeeder::retry);
}

CameraFeeder::~CameraFeeder() {
  if (timer_) timer_->stop();
}

void CameraFeeder::setStatus(const QString& status) {
  const bool changed = status != status_;
  status_ = status;
  logger().notice("status: %s", status_.toUtf8().constData());
  if (changed) emit statusChanged(status_);
}

void CameraFeeder::changeStatus(const QString& status) {
  if (status != status_) setStatus(status);
}

void CameraFeeder::connect() {
  if (writer_.isConnected()) return;
  wanted_ = true;
  retryTimer_.stop();
  retryDelayMs_ = kFirstRetryMs;
  lastDeviceLine_.clear();
  if (!attemptConnect()) scheduleRetry();
}

// One pass of the connect sequence; sets the status in every outcome.
bool CameraFeeder::attemptConnect() {
  cmio::InputStreamWriter::Progress progress;
  const auto connected = writer_.connect(tamberlo::camera::kDeviceID, &progress);
  using Step = cmio::InputStreamWriter::Step;
  if (!connected && progress.failedStep == Step::FindDevice) {
    changeStatus(QString::fromUtf8(kCameraNotFound));
    return false;
  }
  const std::string streams = printList(progress.search.streams, [](cmio::ObjectID id) { return std::to_string(id); });
  const std::string directions = printList(progress.search.directions, [](const std::optional<uint32_t>& d) {
    return d ? std::to_string(*d) : std::string("absent");
  });
  const std::string deviceLine = std::to_string(progress.device) + streams + directions;
  if (deviceLine != lastDeviceLine_) {
    lastDeviceLine_ = deviceLine;
    logger().notice("device %u streams %s directions %s", progress.device, streams.c_str(),
                    directions.c_str());
  }
  if (!connected) {
    switch (progress.failedStep) {
      case Step::FindInputStream:
        changeStatus(
            QStringLiteral("Camera has no input stream (%1 stream(s) found)").arg(progress.search.streams.size()));
        break;
      case Step::CopyQueue:
        changeStatus(QStringLiteral("Could not open the camera input (%1)").arg(words(connected.error())));
        break;
      case Step::StartStream:
        changeStatus(QStringLiteral("Could not start the camera input (%1)").arg(words(connected.error())));
        break;
      case Step::FindDevice: break;
    }
    return false;
  }
  deviceID_ = writer_.deviceID();
  sinkStreamID_ = writer_.streamID();
  retryDelayMs_ = kFirstRetryMs;
  lastEnqueueError_ = cmio::kNoError;
  setStatus(QString::fromUtf8(kFeeding));
  startPushing();
  return true;
}

void CameraFeeder::startPushing() {
  timer_ = std::make_unique<QTimer>();
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(kPushIntervalMs);
  QPointer<CameraFeeder> weak(this);
  QObject::connect(timer_.get(), &QTimer::timeout, this, [weak] {
    if (weak) weak->checkLink();
  });
  timer_->start();
  push();
}

void CameraFeeder::stopTimer() {
  if (!timer_) return;
  timer_->stop();
  // Possibly from inside the timer's own timeout: it is deleted once that has returned.
  timer_.release()->deleteLater();
}

// The push timer's tick: notices a lost camera even while there is no frame to push.
void CameraFeeder::checkLink() {
  if (const auto usable = writer_.usable(); !usable) {
    lose(usable.error());
    return;
  }
  push();
}

void CameraFeeder::lose(const Error& reason) {
  stopTimer();
  writer_.abandon();
  if (reason.code == cmio::kDevicePermissionsError) {
    // Taking the input back at once would only start a tug of war with the other program.
    wanted_ = false;
    logger().error("camera input lost: %s", reason.message.c_str());
    setStatus(QString::fromUtf8(kAnotherProgramFeeding));
    return;
  }
  logger().error("camera lost: %s", reason.message.c_str());
  lastDeviceLine_.clear();
  setStatus(QString::fromUtf8(kCameraNotFound));
  retryDelayMs_ = kFirstRetryMs;
  scheduleRetry();
}

void CameraFeeder::scheduleRetry() {
  if (!wanted_ || writer_.isConnected()) return;
  retryTimer_.start(retryDelayMs_);
  retryDelayMs_ = std::min(retryDelayMs_ * 2, kLongestRetryMs);
}

void CameraFeeder::retry() {
  if (!wanted_ || writer_.isConnected()) return;
  if (!attemptConnect()) scheduleRetry();
}

void CameraFeeder::disconnect() {
  wanted_ = false;
  retryTimer_.stop();
  stopTimer();
  writer_.disconnect();
  setStatus(QString::fromUtf8(kNotConnected));
}

void CameraFeeder::feed(const media::Frame& frame) {
  currentFrame_ = frame;
  formatDescription_.reset();
  push();
}

void CameraFeeder::push() {
  if (!writer_.isConnected() || !currentFrame_) return;
  if (!formatDescription_) {
    formatDescription_ = media::makeFormatDescriptionForImageBuffer(currentFrame_);
    if (!formatDescription_) return;
  }
  const auto pushed = writer_.push(currentFrame_, *formatDescription_, media::MediaTime::make(1, 10));
  if (!pushed) {
    const Error& error = pushed.error();
    switch (error.code) {
      // A full queue, or a sample that cannot be made, drops this push silently.
      case cmio::kSimpleQueueQueueIsFull:
      case cmio::kSimpleQueueParameterError: return;
      case cmio::kHardwareNotRunningError:
      case cmio::kDevicePermissionsError: lose(error); return;
      default:
        if (error.code != lastEnqueueError_) logger().error("enqueue failed: %s", error.message.c_str());
        lastEnqueueError_ = error.code;
        return;
    }
  }
  lastEnqueueError_ = cmio::kNoError;
  ++framesPushed_;
  if (framesPushed_ == 1 || framesPushed_ % 100 == 0) logger().notice("pushed %ld frames", static_cast<long>(framesPushed_));
}

}  // namespace tamberlo::camera
