#include "app/camera/camera_feeder.h"

#include <QPointer>

#include "app/shell/app_log.h"
#include "shared/camera_identity.h"
#include "platform/cmio/object_search.h"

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

}  // namespace

CameraFeeder::CameraFeeder(QObject* parent) : QObject(parent), status_(QString::fromUtf8(kNotConnected)) {}

CameraFeeder::~CameraFeeder() {
  if (timer_) timer_->stop();
}

void CameraFeeder::setStatus(const QString& status) {
  const bool changed = status != status_;
  status_ = status;
  logger().notice("status: %{public}s", status_.toUtf8().constData());
  if (changed) emit statusChanged(status_);
}

void CameraFeeder::connect() {
  if (queue_) return;
  const auto device = cmio::findDeviceByUID(tamberlo::camera::kDeviceID);
  if (!device) {
    setStatus(QString::fromUtf8(kCameraNotFound));
    return;
  }
  const cmio::InputStreamSearch search = cmio::findInputStream(*device);
  const std::string streams = printList(search.streams, [](cmio::ObjectID id) { return std::to_string(id); });
  const std::string directions = printList(search.directions, [](const std::optional<uint32_t>& d) {
    return d ? std::to_string(*d) : std::string("absent");
  });
  logger().notice("device %u streams %{public}s directions %{public}s", *device, streams.c_str(), directions.c_str());
  if (!search.inputStream) {
    setStatus(QStringLiteral("Camera has no input stream (%1 stream(s) found)").arg(search.streams.size()));
    return;
  }
  const cmio::ObjectID stream = *search.inputStream;
  cmio::SimpleQueueRef queue;
  const cmio::OSStatus copied = cmio::streamCopyBufferQueue(stream, [](cmio::ObjectID) {}, &queue);
  if (copied != cmio::kNoError || !queue) {
    setStatus(QStringLiteral("Could not open the camera input (error %1)").arg(copied));
    return;
  }
  const cmio::OSStatus started = cmio::deviceStartStream(*device, stream);
  if (started != cmio::kNoError) {
    setStatus(QStringLiteral("Could not start the camera input (error %1)").arg(started));
    return;  // the queue is released here
  }
  deviceID_ = *device;
  sinkStreamID_ = stream;
  queue_ = std::move(queue);
  setStatus(QString::fromUtf8(kFeeding));

  timer_ = std::make_unique<QTimer>();
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(kPushIntervalMs);
  QPointer<CameraFeeder> weak(this);
  QObject::connect(timer_.get(), &QTimer::timeout, this, [weak] {
    if (weak) weak->push();
  });
  timer_->start();
}

void CameraFeeder::stopTimer() {
  if (!timer_) return;
  timer_->stop();
  // Possibly from inside the timer's own timeout: it is deleted once that has returned.
  timer_.release()->deleteLater();
}

void CameraFeeder::disconnect() {
  stopTimer();
  if (queue_) cmio::deviceStopStream(deviceID_, sinkStreamID_);
  queue_.reset();
  setStatus(QString::fromUtf8(kNotConnected));
}

void CameraFeeder::feed(const media::Frame& frame) {
  currentFrame_ = frame;
  formatDescription_.reset();
  push();
}

void CameraFeeder::push() {
  if (!queue_ || !currentFrame_) return;
  // A full queue drops this push without waiting; the frame stays current for the next one.
  if (queue_->count() >= queue_->capacity()) return;
  if (!formatDescription_) {
    formatDescription_ = media::makeFormatDescriptionForImageBuffer(currentFrame_);
    if (!formatDescription_) return;
  }
  const media::SampleTiming timing{media::MediaTime::make(1, 10), media::hostTimeNow(), media::MediaTime::invalid()};
  const media::SampleBufferResult made = media::makeReadySampleBuffer(currentFrame_, *formatDescription_, timing);
  if (made.status != 0 || !made.buffer) return;
  const cmio::OSStatus status = queue_->enqueue(made.buffer);
  if (status == cmio::kDevicePermissionsError) {
    // Taking the input back at once would only start a tug of war with the other program.
    stopTimer();
    queue_.reset();
    setStatus(QString::fromUtf8(kAnotherProgramFeeding));
    return;
  }
  if (status != cmio::kNoError) {
    logger().error("enqueue failed: %d", status);
    return;
  }
  ++framesPushed_;
  if (framesPushed_ == 1 || framesPushed_ % 100 == 0) logger().notice("pushed %ld frames", static_cast<long>(framesPushed_));
}

}  // namespace tamberlo::camera
