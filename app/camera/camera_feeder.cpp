#include "app/camera/camera_feeder.h"

#include "app/app_log.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/wire/wire_protocol.h"
#include "platform/dispatch/dispatch_queue.h"
#include <QCoreApplication>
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

// The outcome of one connect pass, made on the link queue and read on the main thread.
struct CameraFeeder::Attempt {
  std::shared_ptr<cmio::InputStreamWriter> writer = std::make_shared<cmio::InputStreamWriter>();
  cmio::InputStreamWriter::Progress progress;
  std::optional<Error> error;  // absent: connected
  bool inputHeld = false;      // asked to wait for a free input, and another program still holds it
  uint32_t refusal = 0;        // the service refused the connection, for this reason (wire::RefusalReason)
  std::string problem;         // and why, in words
};

namespace {

// One queue for every request the application makes of the camera service. Never destroyed: a
// request that hangs must not make anything wait for it, not even the end of the program.
dispatch::DispatchQueue& linkQueue() {
  static auto* queue = new dispatch::DispatchQueue("tamberlo.feeder", dispatch::QoS::UserInitiated);
  return *queue;
}

}  // namespace

CameraFeeder::CameraFeeder(QObject* parent)
    : QObject(parent), status_{FeederStatus::Kind::notConnected, {}} {
  retryTimer_.setSingleShot(true);
  QObject::connect(&retryTimer_, &QTimer::timeout, this, &CameraFeeder::retry);
  readersTimer_.setInterval(kReadersIntervalMs);
  QObject::connect(&readersTimer_, &QTimer::timeout, this, &CameraFeeder::askReaders);
  readersTimer_.start();
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kPushIntervalMs);
  QObject::connect(&timer_, &QTimer::timeout, this, &CameraFeeder::checkLink);
  roomTimer_.setSingleShot(true);
  roomTimer_.setTimerType(Qt::PreciseTimer);
  roomTimer_.setInterval(kRoomRetryMs);
  QObject::connect(&roomTimer_, &QTimer::timeout, this, [this] {
    if (!delivered_) push();
  });
}

void CameraFeeder::askReaders() {
  if (!writer_ || askingReaders_) return;  // one question at a time: a hung service gets no queue
  askingReaders_ = true;
  const uint32_t device = deviceID_;
  linkQueue().async([this, inbox = inbox_.address(), device] {
    const auto output = cmio::findOutputStream(device);
    const auto count = output ? cmio::readUInt32Property(*output, cmio::kPropertyClientsReading) : std::nullopt;
    inbox.post([this, count] {
      askingReaders_ = false;
      if (count) readers_ = static_cast<int>(*count);
    });
  });
}

CameraFeeder::~CameraFeeder() {
  timer_.stop();
  if (writer_) release(std::move(writer_), true);
}

namespace {

// The English source of each kind's words, looked up in the feeder's context for people.
const char* sourceOf(FeederStatus::Kind kind) {
  using Kind = FeederStatus::Kind;
  switch (kind) {
    case Kind::none: return "";
    case Kind::notConnected: return CameraFeeder::kNotConnected;
    case Kind::cameraNotFound: return CameraFeeder::kCameraNotFound;
    case Kind::feeding: return CameraFeeder::kFeeding;
    case Kind::cameraBusy: return CameraFeeder::kCameraBusy;
    case Kind::cameraRefused: return CameraFeeder::kCameraRefused;
    case Kind::anotherProgramFeeding: return CameraFeeder::kAnotherProgramFeeding;
    case Kind::permissionDenied: return CameraFeeder::kPermissionDenied;
    case Kind::noInputStream: return CameraFeeder::kNoInputStream;
    case Kind::cannotOpenInput: return CameraFeeder::kCannotOpenInput;
    case Kind::cannotStartInput: return CameraFeeder::kCannotStartInput;
  }
  return "";
}

bool takesArgument(FeederStatus::Kind kind) {
  using Kind = FeederStatus::Kind;
  return kind == Kind::cameraRefused || kind == Kind::noInputStream || kind == Kind::cannotOpenInput ||
         kind == Kind::cannotStartInput;
}

}  // namespace

QString FeederStatus::english() const {
  const QString text = QString::fromUtf8(sourceOf(kind));
  return takesArgument(kind) ? text.arg(argument) : text;
}

QString FeederStatus::shown() const {
  if (kind == Kind::none) return {};
  const QString text = QCoreApplication::translate("tamberlo::camera::CameraFeeder", sourceOf(kind));
  return takesArgument(kind) ? text.arg(argument) : text;
}

void CameraFeeder::setStatus(FeederStatus::Kind kind, const QString& argument) {
  const FeederStatus status{kind, argument};
  const bool changed = status != status_;
  status_ = status;
  logger().notice("status: %s", status_.english().toUtf8().constData());
  if (changed) emit statusChanged();
}

void CameraFeeder::changeStatus(FeederStatus::Kind kind, const QString& argument) {
  if (FeederStatus{kind, argument} != status_) setStatus(kind, argument);
}

void CameraFeeder::accessRefused() { setStatus(FeederStatus::Kind::permissionDenied); }

void CameraFeeder::connect() {
  // A pass on its way answers this call too, unless it only looks whether the input is free:
  // the user's connect takes the input back even from another program, so it starts its own.
  if (writer_ || (wanted_ && attempting_ && !displaced_)) return;
  wanted_ = true;
  displaced_ = false;
  retryTimer_.stop();
  retryDelayMs_ = kFirstRetryMs;
  lastDeviceLine_.clear();
  attemptConnect(false);
}

void CameraFeeder::release(std::shared_ptr<cmio::InputStreamWriter> writer, bool stop) {
  if (!writer) return;
  linkQueue().async([writer = std::move(writer), stop] {
    if (stop) writer->disconnect();
    else writer->abandon();
  });
}

void CameraFeeder::attemptConnect(bool onlyWhenFree) {
  attempting_ = true;
  const uint64_t generation = ++generation_;
  auto attempt = std::make_shared<Attempt>();
  linkQueue().async([this, inbox = inbox_.address(), attempt, generation, onlyWhenFree] {
    const auto device = onlyWhenFree ? cmio::findDeviceByUID(tamberlo::camera::kDeviceID) : std::nullopt;
    const auto input = device ? cmio::findInputStream(*device).inputStream : std::nullopt;
    if (input) {
      // An input whose holder cannot be told (an older extension) counts as held.
      const auto held = cmio::readUInt32Property(*input, cmio::kPropertyInputHeld);
      attempt->inputHeld = !held || *held != 0;
    }
    if (!attempt->inputHeld) {
      auto connected = attempt->writer->connect(tamberlo::camera::kDeviceID, &attempt->progress);
      if (!connected) attempt->error = connected.error();
    }
    if (attempt->error && attempt->progress.failedStep == cmio::InputStreamWriter::Step::FindDevice) {
      attempt->refusal = cmio::lastRefusalReason();
      attempt->problem = cmio::lastConnectionProblem();
    }
    if (inbox.post([this, generation, attempt] { finishAttempt(generation, attempt); })) return;
    // The feeder is gone: what this pass took is let go here.
    if (!attempt->error && !attempt->inputHeld) attempt->writer->disconnect();
  });
}

// Sets the status in every outcome of a pass that is still wanted.
void CameraFeeder::finishAttempt(uint64_t generation, const std::shared_ptr<Attempt>& attempt) {
  const bool connected = !attempt->error && !attempt->inputHeld;
  if (generation != generation_ || !wanted_ || writer_) {
    if (connected) release(attempt->writer, true);
    return;
  }
  attempting_ = false;
  if (attempt->inputHeld) {
    scheduleRetry(kWatchInputMs);
    return;
  }
  displaced_ = false;
  const cmio::InputStreamWriter::Progress& progress = attempt->progress;
  using Step = cmio::InputStreamWriter::Step;
  if (!connected && progress.failedStep == Step::FindDevice) {
    // A service that refused us is there, just full: saying "not found" would send the user
    // looking for the wrong fault.
    if (attempt->refusal == static_cast<uint32_t>(cmio::wire::RefusalReason::TooManyClients))
      changeStatus(FeederStatus::Kind::cameraBusy);
    else if (attempt->refusal != 0)
      changeStatus(FeederStatus::Kind::cameraRefused, QString::fromStdString(attempt->problem));
    else
      changeStatus(FeederStatus::Kind::cameraNotFound);
    scheduleBackOff();
    return;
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
        changeStatus(FeederStatus::Kind::noInputStream, QString::number(progress.search.streams.size()));
        break;
      case Step::CopyQueue:
        changeStatus(FeederStatus::Kind::cannotOpenInput, words(*attempt->error));
        break;
      case Step::StartStream:
        changeStatus(FeederStatus::Kind::cannotStartInput, words(*attempt->error));
        break;
      case Step::FindDevice: break;
    }
    scheduleBackOff();
    return;
  }
  writer_ = attempt->writer;
  deviceID_ = writer_->deviceID();
  sinkStreamID_ = writer_->streamID();
  retryDelayMs_ = kFirstRetryMs;
  lastEnqueueError_ = Error{};
  setStatus(FeederStatus::Kind::feeding);
  startPushing();
}

void CameraFeeder::startPushing() {
  timer_.start();
  push();
}

void CameraFeeder::stopTimer() {
  // Possibly from inside the timer's own timeout, which a stopped member timer allows.
  timer_.stop();
  roomTimer_.stop();
}

// The push timer's tick: notices a lost camera even while there is no frame to push.
void CameraFeeder::checkLink() {
  if (!writer_) return;
  if (const auto usable = writer_->usable(); !usable) {
    lose(usable.error());
    return;
  }
  push();
}

void CameraFeeder::lose(const Error& reason) {
  stopTimer();
  if (writer_) writer_->abandon();  // no word to the service: the queue is gone or no longer ours
  writer_.reset();
  if (cmio::isStatus(reason, cmio::ServiceStatus::TakenOver)) {
    logger().error("camera input lost: %s", reason.message.c_str());
    setStatus(FeederStatus::Kind::anotherProgramFeeding);
    displaced_ = true;
    scheduleRetry(kWatchInputMs);
    return;
  }
  logger().error("camera lost: %s", reason.message.c_str());
  lastDeviceLine_.clear();
  setStatus(FeederStatus::Kind::cameraNotFound);
  retryDelayMs_ = kFirstRetryMs;
  scheduleBackOff();
}

void CameraFeeder::scheduleRetry(int delayMs) {
  if (!wanted_ || writer_) return;
  retryTimer_.start(delayMs);
}

void CameraFeeder::scheduleBackOff() {
  scheduleRetry(retryDelayMs_);
  retryDelayMs_ = std::min(retryDelayMs_ * 2, kLongestRetryMs);
}

void CameraFeeder::retry() {
  if (!wanted_ || writer_ || attempting_) return;
  attemptConnect(displaced_);
}

void CameraFeeder::disconnect() {
  wanted_ = false;
  displaced_ = false;
  attempting_ = false;
  ++generation_;  // a pass still on its way is stale
  retryTimer_.stop();
  stopTimer();
  if (writer_) release(std::move(writer_), true);
  writer_.reset();
  setStatus(FeederStatus::Kind::notConnected);
}

void CameraFeeder::feed(const media::Frame& frame) {
  currentFrame_ = frame;
  formatDescription_.reset();
  delivered_ = false;
  roomRetries_ = 0;
  push();
}

void CameraFeeder::push() {
  if (!writer_ || !currentFrame_) return;
  if (!formatDescription_) {
    formatDescription_ = media::makeFormatDescriptionForImageBuffer(currentFrame_);
    if (!formatDescription_) return;
  }
  const auto pushed = writer_->push(currentFrame_, *formatDescription_, media::MediaTime::make(1, 10));
  if (!pushed) {
    const Error& error = pushed.error();
    if (error.domain == ErrorDomain::cameraStatus) {
      switch (cmio::statusOf(error)) {
        // A full queue drops this push silently; a frame that never went in tries again shortly.
        case cmio::ServiceStatus::QueueFull:
          // After one timer interval the timer's pushes carry it; a stalled extension costs no more.
          if (!delivered_ && roomRetries_++ < kPushIntervalMs / kRoomRetryMs) roomTimer_.start();
          return;
        // A sample that cannot be made drops this push silently.
        case cmio::ServiceStatus::NothingToSend: return;
        case cmio::ServiceStatus::NotRunning:
        case cmio::ServiceStatus::TakenOver: lose(error); return;
        default: break;
      }
    }
    if (!lastEnqueueError_.is(error.domain, error.code)) logger().error("enqueue failed: %s", error.message.c_str());
    lastEnqueueError_ = error;
    return;
  }
  lastEnqueueError_ = Error{};
  delivered_ = true;
  roomTimer_.stop();
  ++framesPushed_;
  if (framesPushed_ == 1 || framesPushed_ % 100 == 0) logger().notice("pushed %ld frames", static_cast<long>(framesPushed_));
}

}  // namespace tamberlo::camera
