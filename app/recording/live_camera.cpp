/*
 * Keeps one camera open while it is wanted and turns its frames into a latest picture, a state and
 * a status. The main thread decides: a 100 ms watch, also run at once when the wish or the camera
 * list changes, compares the chosen camera with the one held and opens, closes or declares it
 * unavailable. Sessions start and stop on the queue, and frames come back through a shared slot
 * and the inbox. Each open or close raises a generation number, and pictures or failures that
 * carry an older number are dropped when they arrive.
 */
#include "app/recording/live_camera.h"

#include <QCoreApplication>

#include "app/app_log.h"
#include "app/recording/loop_recorder.h"
#include "platform/capture/device_discovery.h"
#include "platform/settings/settings.h"
#include "platform/settings/settings_keys.h"

namespace tamberlo::recording {

class LiveCamera::SlotSink final : public capture::CaptureSink {
 public:
  SlotSink(std::shared_ptr<Slot> slot, dispatch::MainThreadInbox::Address inbox, LiveCamera* camera, int generation)
      : slot_(std::move(slot)), inbox_(std::move(inbox)), camera_(camera), generation_(generation) {}

  // On the capture thread: never waits for the main thread. One post covers every frame that
  // comes before the main thread takes the slot.
  void captured(const media::SampleBufferRef& sample) override {
    if (!sample || !sample->imageBuffer) return;
    if (slot_->put({generation_, sample->imageBuffer})) inbox_.post([camera = camera_] { camera->takeFrame(); });
  }

 private:
  // Shared with the camera, so a frame still being delivered has a slot to go to even after the
  // camera has let go of its own.
  std::shared_ptr<Slot> slot_;
  dispatch::MainThreadInbox::Address inbox_;
  LiveCamera* camera_;  // only reached through the inbox, which ends with the camera
  const int generation_;
};

LiveCamera::LiveCamera(std::shared_ptr<CaptureBackend> backend, LoopRecorder& recorder, QObject* parent)
    : QObject(parent),
      backend_(std::move(backend)),
      recorder_(recorder),
      slot_(std::make_shared<Slot>()),
      queue_(std::make_unique<dispatch::DispatchQueue>("tamberlo.live", dispatch::QoS::UserInteractive)) {
  watchTimer_.setInterval(kWatchMs);
  connect(&watchTimer_, &QTimer::timeout, this, &LiveCamera::watch);
  // A camera plugged in or out is looked at at once, not at the next tick.
  connect(&recorder_, &LoopRecorder::camerasChanged, this, [this] {
    // With nothing wanted and nothing open there is no camera to compare with the list.
    if (wanted_ || open_) watch();
  });
}

LiveCamera::~LiveCamera() {
  slot_->clear();
  // Waits behind an open or close that is still on the queue, so a slow open delays the
  // destruction. The wait is needed because those blocks use this object and session_.
  queue_->sync([this] {
    if (session_) session_->stopRunning();
    session_.reset();
  });
  queue_.reset();
}

void LiveCamera::setWanted(bool wanted) {
  // A second false must not restart the linger time, or the camera would stay open longer.
  if (wanted == wanted_) return;
  wanted_ = wanted;
  if (!wanted_) sinceUnwanted_.start();
  if (!watchTimer_.isActive()) watchTimer_.start();
  // Wanting the camera starts the open in this call. Unwanting it finds hardly any time elapsed,
  // so the close falls to a later tick, some 1000 to 1100 ms from now.
  watch();
}

QString LiveCamera::name() const { return deviceName_; }

capture::CaptureDeviceRef LiveCamera::chooseCamera() const {
  const CameraList& cameras = recorder_.cameras();
  if (cameras.isEmpty()) return nullptr;
  // Read anew on each call, so another choice in the setting is noticed at the next tick. An ID
  // that is not listed falls through to the first camera.
  const std::string chosen = Settings::shared().string(QString::fromLatin1(settings::kLoopCameraID)).toStdString();
  for (const capture::CaptureDeviceRef& camera : cameras) {
    if (camera->uniqueID() == chosen) return camera;
  }
  return cameras.first();
}

void LiveCamera::watch() {
  if (!wanted_) {
    if (open_ && sinceUnwanted_.elapsed() >= kLingerMs) close();
    // The ticks go on through the linger time and end once nothing is open; setWanted() starts
    // them again.
    if (!open_) watchTimer_.stop();
    return;
  }
  const capture::CaptureDeviceRef chosen = chooseCamera();
  if (!chosen) {
    if (open_) close();
    // device_ outlives a close, so it tells a camera that was there and vanished from the case
    // where none was ever tried.
    becomeUnavailable(device_ ? LiveCameraStatus{LiveCameraStatus::Kind::wentAway, name(), {}}
                              : LiveCameraStatus{LiveCameraStatus::Kind::noCamera, {}, {}});
    return;
  }
  const bool same = device_ && device_->uniqueID() == chosen->uniqueID();
  // A camera that was missing and is listed again is opened at once: it was just plugged back in.
  if (!same || !open_) {
    // After a failed open the same camera is left alone for a while: a failure 500 ms ago means
    // wait, one 2000 ms ago means open. Another choice, or a camera that had gone from the list,
    // does not wait.
    const bool waitingForRetry = same && state_ == State::unavailable && sinceFailure_.isValid() &&
                                 sinceFailure_.elapsed() < kRetryMs && status_.kind != LiveCameraStatus::Kind::wentAway;
    if (!waitingForRetry) open(chosen);
    return;
  }
  switch (state_) {
    case State::live:
      // With a tick every 100 ms, silence is noticed some 600 to 700 ms after the last picture.
      // The session is not closed here, so a late picture of the same open still makes the camera
      // live again.
      if (sinceFrame_.elapsed() > kStallMs) {
        app::appLogger("camera").error("%s sent no picture for %d ms", qUtf8Printable(name()), kStallMs);
        becomeUnavailable({LiveCameraStatus::Kind::stopped, name(), {}});
      }
      break;
    case State::starting:
      if (sinceOpen_.elapsed() > kStartMs) becomeUnavailable({LiveCameraStatus::Kind::stopped, name(), {}});
      break;
    case State::unavailable:
      if (sinceFailure_.elapsed() >= kRetryMs) open(chosen);
      break;
    case State::off:
      open(chosen);
      break;
  }
}

void LiveCamera::open(const capture::CaptureDeviceRef& device) {
  // Raised first, so that the sink and the result of this open carry the new number and whatever
  // an earlier open still sends is out of date.
  const int generation = ++generation_;
  slot_->clear();
  device_ = device;
  // Named as the capture row names it, so two cameras of one name are told apart in the status.
  const std::vector<capture::CaptureDeviceRef> all(recorder_.cameras().cbegin(), recorder_.cameras().cend());
  deviceName_ = QString::fromStdString(capture::distinctName(*device, all));
  open_ = true;
  sinceOpen_.start();
  // A camera being tried again keeps saying why it is unavailable until a picture comes.
  if (state_ != State::unavailable) {
    setState(State::starting);
    setStatus({LiveCameraStatus::Kind::opening, name(), {}});
  }
  auto sink = std::make_shared<SlotSink>(slot_, inbox_.address(), this, generation);
  queue_->async([this, generation, device, sink, inbox = inbox_.address()] {
    // The old session ends before the new one starts; otherwise a camera that is opened again
    // might be found busy, held by this very object.
    if (session_) session_->stopRunning();
    session_.reset();
    // No queue: the sink runs on the camera's capture thread and only stores and posts.
    Result<std::unique_ptr<RunningCapture>> started = backend_->startSession(device, sink, nullptr);
    std::optional<Error> failure;
    if (started) {
      session_ = std::move(*started);
    } else {
      failure = std::move(started).error();
    }
    inbox.post([this, generation, failure] { opened(generation, failure); });
  });
}

void LiveCamera::close() {
  ++generation_;
  slot_->clear();
  open_ = false;
  frame_ = nullptr;
  queue_->async([this] {
    if (session_) session_->stopRunning();
    session_.reset();
  });
  // While the camera is still wanted, the close comes from watch() finding no camera, and watch()
  // then sets the unavailable state itself. Passing through off would send listeners a state in
  // between.
  if (!wanted_) {
    setState(State::off);
    setStatus({});
  }
}

void LiveCamera::opened(int generation, const std::optional<Error>& failure) {
  // A successful open changes nothing here: only a picture in takeFrame() makes the camera live.
  if (generation != generation_ || !failure) return;
  open_ = false;
  becomeUnavailable(isErrno(*failure, EBUSY)
                        ? LiveCameraStatus{LiveCameraStatus::Kind::busy, name(), {}}
                        : LiveCameraStatus{LiveCameraStatus::Kind::couldNotOpen, name(), QString::fromStdString(failure->message)});
}

void LiveCamera::takeFrame() {
  std::optional<Picture> picture = slot_->take();
  // A picture of an open this camera has left (closed, or opened anew) is dropped here.
  if (!picture || picture->generation != generation_ || !picture->frame || !open_) return;
  frame_ = std::move(picture->frame);
  ++framesReceived_;
  sinceFrame_.start();
  sinceFailure_.invalidate();
  if (state_ != State::live) {
    setState(State::live);
    setStatus({LiveCameraStatus::Kind::live, name(), {}});
  }
  emit frameChanged();
}

void LiveCamera::becomeUnavailable(const LiveCameraStatus& status) {
  sinceFailure_.start();
  // Cleared before either signal goes out, so a listener that asks for frame() gets null and not
  // the last picture.
  frame_ = nullptr;
  setStatus(status);
  setState(State::unavailable);
}

void LiveCamera::setState(State state) {
  if (state == state_) return;
  state_ = state;
  emit stateChanged();
}

void LiveCamera::setStatus(const LiveCameraStatus& status) {
  if (status == status_) return;
  status_ = status;
  // Clearing the status as the camera goes off is not worth a line in the log.
  if (state_ == State::unavailable || !status.isEmpty())
    app::appLogger("camera").notice("live camera: %s", qUtf8Printable(status.english()));
  emit statusChanged();
}

namespace {

const char* sourceOf(LiveCameraStatus::Kind kind) {
  using Kind = LiveCameraStatus::Kind;
  switch (kind) {
    case Kind::none: return "";
    case Kind::opening: return LiveCamera::kOpening;
    case Kind::live: return LiveCamera::kLive;
    case Kind::wentAway: return LiveCamera::kWentAway;
    case Kind::stopped: return LiveCamera::kStopped;
    case Kind::busy: return LiveCamera::kBusy;
    case Kind::couldNotOpen: return LiveCamera::kCouldNotOpen;
    case Kind::noCamera: return LiveCamera::kNoCamera;
  }
  return "";
}

QString wordsOf(const LiveCameraStatus& status, bool translated) {
  using Kind = LiveCameraStatus::Kind;
  if (status.kind == Kind::none) return {};
  const char* source = sourceOf(status.kind);
  // The context must be the class under which QT_TR_NOOP records these texts; with another one
  // translate() finds nothing and returns the English source.
  const QString text =
      translated ? QCoreApplication::translate("tamberlo::recording::LiveCamera", source) : QString::fromUtf8(source);
  if (status.kind == Kind::noCamera) return text;
  // Both values go in with one arg() call, which replaces the markers in a single pass: a camera
  // name that itself contains %2 is not filled with the reason.
  return status.kind == Kind::couldNotOpen ? text.arg(status.camera, status.reason) : text.arg(status.camera);
}

}  // namespace

QString LiveCameraStatus::english() const { return wordsOf(*this, false); }

QString LiveCameraStatus::shown() const { return wordsOf(*this, true); }

}  // namespace tamberlo::recording
