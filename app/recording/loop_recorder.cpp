// The recorder's state machine: camera choice, the capture session, the countdown and recording
// timers, and the end of a loop job.
#include "app/recording/loop_recorder.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <mutex>

#include "app/app_log.h"
#include "platform/base/atomic_file.h"
#include <QCoreApplication>
#include "shared/camera_identity.h"

namespace tamberlo::recording {

// A null backend means the platform's cameras. The camera list is filled before the constructor
// returns, so it can be read at once.
LoopRecorder::LoopRecorder(std::shared_ptr<CaptureBackend> backend, QObject* parent)
    : QObject(parent),
      backend_(backend ? std::move(backend) : systemCaptureBackend()),
      life_(std::make_shared<Life>()),
      queue_(std::make_unique<dispatch::DispatchQueue>(kQueueLabel, dispatch::QoS::UserInitiated)) {
  life_->recorder = this;
  countdown_.setTimerType(Qt::PreciseTimer);
  connect(&countdown_, &QTimer::timeout, this, [this] {
    // A copy: the tick may end its own countdown or start the next job's.
    const std::function<void()> tick = countdownTick_;
    // Without the copy, emptying countdownTick_ from inside the tick would destroy captures that
    // are still in use, such as the onDone of runCountdown().
    if (tick) tick();
  });
  // The list follows cameras as they are plugged in and out; a backend that cannot tell is asked
  // again before every job instead.
  QPointer<LoopRecorder> self(this);
  // The backend is shared and may live longer than the recorder, so the callback holds a pointer
  // that turns null with it.
  watchingDevices_ = backend_->watchDevices([self] {
    if (self) self->refreshCameras();
  });
  // Asked after the watch has begun, so a camera that comes in between is not missed.
  refreshCameras();
}

// Shuts down in order: no more device news, no more ticks, then the session and the movie on the
// queue that owns them, then the link in life_, and the queue itself last. sync() returns only
// when its block is done, so the camera has stopped before any member is destroyed.
LoopRecorder::~LoopRecorder() {
  backend_->watchDevices(nullptr);
  invalidateCountdown();
  // Stop the camera and abandon any movie before the queue goes; blocks still waiting on the
  // queue (delayed checks, frames) are dropped with it.
  queue_->sync([this] {
    capturing_ = false;
    wantsStill_ = false;
    stopSession();
    adaptor_.reset();
    input_.reset();
    writer_.reset();
    head_.clear();
    tail_.clear();
    // A movie never delivered is no one's.
    if (!movieFile_.isEmpty()) QFile::remove(movieFile_);
    movieFile_.clear();
  });
  {
    // Taken so that code holding the lock sees either a whole recorder or null, not one that goes
    // away halfway through.
    std::lock_guard lock(life_->mutex);
    life_->recorder = nullptr;
  }
  queue_.reset();
}

// ---- main thread -----------------------------------------------------------------------------

void LoopRecorder::setState(const State& state) {
  // An equal state sends no signal, so the repeated finishing ticks of startRecordingTimer() reach
  // listeners once.
  if (state_ == state) return;
  state_ = state;
  emit stateChanged();
}

void LoopRecorder::setStatus(RecorderStatus::Kind kind, const QString& argument) {
  setStatus(RecorderStatus{kind, argument});
}

void LoopRecorder::setStatus(const RecorderStatus& status) {
  if (status_ == status) return;
  status_ = status;
  emit statusChanged();
}

void LoopRecorder::onMainThread(std::function<void()> work) {
  // Work for a recorder that is gone is dropped with its inbox.
  inbox_.post(std::move(work));
}

// Keeps the backend's order, because chooseCamera() falls back to the first entry.
void LoopRecorder::refreshCameras() {
  const QString ownCamera = QString::fromUtf8(camera::kDeviceID);
  CameraList found;
  for (const capture::CaptureDeviceRef& device : backend_->devices()) {
    if (!device) continue;
    // The program's own virtual camera is left out, so it is not offered as a source for its own
    // recordings. Upper and lower case in the ID make no difference.
    if (QString::fromStdString(device->uniqueID()).compare(ownCamera, Qt::CaseInsensitive) == 0) continue;
    found.append(device);
  }
  // Compares what the devices say of themselves, not the references: a fresh object for the same
  // camera is no change and sends no signal, while a new name or location is one.
  const auto same = [](const capture::CaptureDeviceRef& a, const capture::CaptureDeviceRef& b) {
    return a->kind() == b->kind() && a->uniqueID() == b->uniqueID() && a->localizedName() == b->localizedName() &&
           a->location() == b->location();
  };
  // A refusal is told in the capture row as soon as it is known, not at the first press.
  using Kind = RecorderStatus::Kind;
  // Told only while idle, so it does not overwrite the status of a running job. It is taken back
  // only if it is still what the status says.
  if (state_.isIdle() && found.isEmpty() && backend_->accessRefused()) {
    setStatus(Kind::accessRefused);
  } else if (status_.kind == Kind::accessRefused && !backend_->accessRefused()) {
    setStatus(Kind::none);
  }
  if (std::equal(found.cbegin(), found.cend(), cameras_.cbegin(), cameras_.cend(), same)) return;
  cameras_ = std::move(found);
  emit camerasChanged();
}

capture::CaptureDeviceRef LoopRecorder::chooseCamera(const QString& cameraID) {
  // Without a watch the list may be out of date, and an empty list is worth asking for again in
  // either case.
  if (cameras_.isEmpty() || !watchingDevices_) refreshCameras();
  const std::string wanted = cameraID.toStdString();
  const auto find = [&]() -> capture::CaptureDeviceRef {
    for (const capture::CaptureDeviceRef& device : cameras_) {
      if (device->uniqueID() == wanted) return device;
    }
    return nullptr;
  };
  capture::CaptureDeviceRef chosen = find();
  // The remembered camera may have been plugged in a moment ago, before the list settled.
  if (!chosen && !wanted.empty() && watchingDevices_) {
    refreshCameras();
    chosen = find();
  }
  if (chosen) return chosen;
  // An ID that is empty or not listed leads to the first camera and not to a refusal. The answer
  // is null only when no camera is listed, and then the status already says why.
  if (!cameras_.isEmpty()) return cameras_.first();
  setStatus(backend_->accessRefused() ? RecorderStatus::Kind::accessRefused : RecorderStatus::Kind::noCamera);
  return nullptr;
}

// No value means that the folder takes data; otherwise the words give the reason, ready for the
// status.
std::optional<QString> LoopRecorder::storageProblem(const QString& folder) {
  const Result<void> room = files::checkFolderTakesData(QFile::encodeName(folder).toStdString());
  if (room) return std::nullopt;
  return QString::fromStdString(files::describeWriteError(room.error()));
}

// Checks the folders in the order given and stops at the first with a problem. It sets the status
// itself, so the caller only has to return. Empty paths are skipped, and the folder is named in
// the log but not in the status.
bool LoopRecorder::refusedForStorage(std::initializer_list<QString> folders, RecorderStatus::Kind refusal) {
  for (const QString& folder : folders) {
    if (folder.isEmpty()) continue;
    if (const std::optional<QString> problem = storageProblem(folder)) {
      const RecorderStatus status{refusal, *problem};
      app::appLogger("loop").error("%s (%s)", status.english().toUtf8().constData(), folder.toUtf8().constData());
      setStatus(status);
      return true;
    }
  }
  return false;
}

// Runs a loop job from the checks to the countdown: the checks here, the open on the queue, the
// ticks back on the main thread. A request during another job is ignored. When a check ends the
// request early, the completion is neither kept nor called; from then on finishRecording() is what
// calls it.
void LoopRecorder::record(const QString& cameraID, int seconds, const QString& movie, Completion completion) {
  if (!state_.isIdle()) return;
  const capture::CaptureDeviceRef device = chooseCamera(cameraID);
  if (!device) return;
  // The movie and its poster must have somewhere to go before anyone counts down for them.
  if (refusedForStorage({QFileInfo(movie).absolutePath(), stillFolder_}, RecorderStatus::Kind::cannotStoreLoop)) return;
  completion_ = std::move(completion);
  loopJob_ = true;
  const QString name = QString::fromStdString(device->localizedName());
  setStatus(RecorderStatus::Kind::recordingFrom, name);
  // The display stands at the first number while the camera opens, since the ticks begin only
  // after a successful open. Leaving idle here is also what turns away a second record().
  setState(State::startingIn(kCountdownSeconds));
  queue_->async([this, device, name, seconds, movie] {
    if (!openSession(device)) {
      // A failed open ends the job like a failed recording does, so the state returns to idle and
      // the completion runs.
      finishRecording(std::nullopt, {RecorderStatus::Kind::couldNotOpen, name});
      return;
    }
    onMainThread([this, seconds, movie] {
      runCountdown(&State::startingIn, [this, seconds, movie] { startRecording(seconds, movie); });
    });
  });
}

// One timer serves the countdown and the recording, so new ticks replace the old ones.
void LoopRecorder::startTicks(std::chrono::milliseconds interval, std::function<void()> onTick) {
  countdownTick_ = std::move(onTick);
  countdown_.start(interval);
}

void LoopRecorder::invalidateCountdown() {
  countdown_.stop();
  countdownTick_ = nullptr;
}

void LoopRecorder::runCountdown(std::function<State(int)> onTick, std::function<void()> onDone) {
  // Held by shared pointer because the timer calls a copy of the tick: a number captured by value
  // would be counted down in the copy and start over each time.
  auto counter = std::make_shared<int>(kCountdownSeconds);
  startTicks(countdownStep_, [this, counter, onTick = std::move(onTick), onDone = std::move(onDone)] {
    // From a count of 3, the first two ticks show 2 and 1 and the third calls onDone. The 3 itself
    // was shown by the caller.
    --*counter;
    if (*counter > 0) {
      setState(onTick(*counter));
      return;
    }
    // Comes before onDone, which may start ticks of its own, as startRecording() does; stopping
    // afterwards would end those.
    invalidateCountdown();
    onDone();
  });
}

void LoopRecorder::startRecording(int seconds, const QString& movie) {
  setState(State::recording(seconds));
  // The writer belongs to the queue on which the frames arrive, while the seconds shown are
  // counted by the main thread's timer. The two are timed apart.
  queue_->async([this, seconds, movie] { startWriter(seconds, movie); });
  startRecordingTimer(seconds);
}

void LoopRecorder::startRecordingTimer(int seconds) {
  auto counter = std::make_shared<int>(seconds);
  startTicks(std::chrono::seconds(1), [this, counter] {
    --*counter;
    // Idle means that the job has ended; going on would show it as recording again.
    if (state_.isIdle()) {
      invalidateCountdown();
      return;
    }
    // For a loop of 5 seconds, ticks 1 to 4 show 4 down to 1, ticks 5 to 7 (counter 0, -1 and -2)
    // show finishing, and tick 8 has the queue check for a stall.
    if (*counter > 0) {
      setState(State::recording(*counter));
    } else if (*counter >= -2) {
      setState(State::finishing());
    } else {
      // The loop ends on frame time; three ticks past its length without an end means no frames.
      invalidateCountdown();
      queue_->async([this] { checkLoopStalled(); });
    }
  });
}

// ---- recorder queue --------------------------------------------------------------------------

class LoopRecorder::CameraSink final : public capture::CaptureSink {
 public:
  // The plain reference relies on the session being stopped before the recorder goes, which the
  // destructor does on the queue.
  explicit CameraSink(LoopRecorder& recorder) : recorder_(recorder) {}
  void captured(const media::SampleBufferRef& sample) override { recorder_.captureOutput(sample); }

 private:
  LoopRecorder& recorder_;
};

bool LoopRecorder::openSession(const capture::CaptureDeviceRef& device) {
  // Passing the recorder's queue brings the frames there one at a time, so captureOutput() can use
  // the same fields as the other queue blocks without a lock.
  session_ = backend_->openSession(device, std::make_shared<CameraSink>(*this), queue_.get());
  return session_ != nullptr;
}

void LoopRecorder::stopSession() {
  if (!session_) return;
  session_->stopRunning();
  session_.reset();
}

void LoopRecorder::captureOutput(const media::SampleBufferRef& sampleBuffer) {
  if (!sampleBuffer || !sampleBuffer->imageBuffer) return;
  // A waiting still takes the frame ahead of a movie. With neither flag set the frame is dropped,
  // so the camera can run before its pictures are needed.
  if (wantsStill_) {
    takeStill(sampleBuffer->imageBuffer);
  } else if (capturing_) {
    handleFrame(sampleBuffer->imageBuffer, sampleBuffer->timing.presentationTimeStamp);
  }
}

void LoopRecorder::checkLoopStalled() {
  if (!capturing_) return;  // the movie is already being finished
  // Left set, the flag would send the next session's frames to handleFrame() although the writer
  // is gone.
  capturing_ = false;
  finishRecording(std::nullopt, {RecorderStatus::Kind::cameraStopped, {}});
}

// Ends a job on the queue, whether it worked or not: the camera, the writer and the collected
// frames are released there, and the result then goes to the main thread. A job without a
// recording counts as failed.
void LoopRecorder::finishRecording(std::optional<Recording> recording, const RecorderStatus& status) {
  stopSession();
  // A movie that failed, however far it got, is removed: nothing is left in Loops for no card.
  if (!recording && !movieFile_.isEmpty()) QFile::remove(movieFile_);
  movieFile_.clear();
  adaptor_.reset();
  input_.reset();
  writer_.reset();
  head_.clear();
  tail_.clear();
  if (!recording) app::appLogger("loop").error("loop failed: %s", status.english().toUtf8().constData());
  // The statistics are copied while still on the queue, so the main thread does not read the
  // queue's own record.
  onMainThread([this, recording = std::move(recording), status, statistics = statistics_] {
    invalidateCountdown();
    setState(State::idle());
    setStatus(status);
    lastStatistics_ = statistics;
    // Moved out before the call, with the state already idle: the completion may start the next
    // job, whose own completion must not be wiped afterwards.
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(recording);
  });
}

namespace {

// The English source of each kind's words, looked up in the recorder's context for people.
const char* sourceOf(RecorderStatus::Kind kind) {
  using Kind = RecorderStatus::Kind;
  // Without a default case, a compiler can warn when a new kind has no words yet.
  switch (kind) {
    case Kind::none: return "";
    case Kind::noCamera: return LoopRecorder::kNoCamera;
    case Kind::accessRefused: return LoopRecorder::kAccessRefused;
    case Kind::recordingFrom: return LoopRecorder::kRecordingFrom;
    case Kind::stillFrom: return LoopRecorder::kStillFrom;
    case Kind::couldNotOpen: return LoopRecorder::kCouldNotOpen;
    case Kind::cameraStopped: return LoopRecorder::kCameraStopped;
    case Kind::couldNotCreateFile: return LoopRecorder::kCouldNotCreateFile;
    case Kind::couldNotSetUpEncoder: return LoopRecorder::kCouldNotSetUpEncoder;
    case Kind::couldNotStartEncoder: return LoopRecorder::kCouldNotStartEncoder;
    case Kind::tooShort: return LoopRecorder::kTooShort;
    case Kind::couldNotSave: return LoopRecorder::kCouldNotSave;
    case Kind::couldNotReadFrame: return LoopRecorder::kCouldNotReadFrame;
    case Kind::cannotStoreLoop: return LoopRecorder::kCannotStoreLoop;
    case Kind::cannotStoreStill: return LoopRecorder::kCannotStoreStill;
  }
  return "";
}

constexpr const char* kContext = "tamberlo::recording::LoopRecorder";
// The state's words keep the context of the capture row, which showed them first.
constexpr const char* kRowContext = "tamberlo::shell::LoopRecorderRow";
// The translation tools need the context as a literal, and it has to match kRowContext, under
// which stateWords() looks these texts up. Where the two differ, the English appears.
constexpr const char* kStartingIn = QT_TRANSLATE_NOOP("tamberlo::shell::LoopRecorderRow", "Starting in %1…");
constexpr const char* kStillIn = QT_TRANSLATE_NOOP("tamberlo::shell::LoopRecorderRow", "Still in %1…");
constexpr const char* kRecordingLeft = QT_TRANSLATE_NOOP("tamberlo::shell::LoopRecorderRow", "● Recording, %1 s left");
constexpr const char* kSaving = QT_TRANSLATE_NOOP("tamberlo::shell::LoopRecorderRow", "Saving…");

// The argument in words: the writer's reason, or "unknown error" when it gave none.
QString argumentOf(const RecorderStatus& status, bool translated) {
  // For other kinds an empty argument stays empty.
  if (status.kind != RecorderStatus::Kind::couldNotSave || !status.argument.isEmpty()) return status.argument;
  return translated ? QCoreApplication::translate(kContext, LoopRecorder::kUnknownError)
                    : QString::fromUtf8(LoopRecorder::kUnknownError);
}

QString wordsOf(const RecorderStatus& status, bool translated) {
  if (status.isEmpty()) return {};
  const char* source = sourceOf(status.kind);
  const QString text = translated ? QCoreApplication::translate(kContext, source) : QString::fromUtf8(source);
  // Qt prints a warning when arg() finds no marker, so a text without %1 is returned as it is.
  return text.contains(QLatin1String("%1")) ? text.arg(argumentOf(status, translated)) : text;
}

QString stateWords(const RecorderState& state, const RecorderStatus& status, bool translated) {
  const auto words = [translated](const char* source) {
    return translated ? QCoreApplication::translate(kRowContext, source) : QString::fromUtf8(source);
  };
  // While a job runs, the state's words take the place of the status. Idle has none of its own, so
  // there the status shows, for example how the last job ended.
  switch (state.kind()) {
    case RecorderState::Kind::startingIn: return words(kStartingIn).arg(state.count());
    case RecorderState::Kind::stillIn: return words(kStillIn).arg(state.count());
    case RecorderState::Kind::recording: return words(kRecordingLeft).arg(state.count());
    case RecorderState::Kind::finishing: return words(kSaving);
    case RecorderState::Kind::idle: break;
  }
  return wordsOf(status, translated);
}

}  // namespace

QString RecorderStatus::english() const { return wordsOf(*this, false); }

QString RecorderStatus::shown() const { return wordsOf(*this, true); }

// English whatever the user's language, so the words stay the same from one machine to the next.
QString LoopRecorder::stateText(const State& state, const RecorderStatus& status) {
  return stateWords(state, status, false);
}

// Chooses the words by the same rules as stateText(), then looks them up in the installed
// translations; a text without a translation stays English.
QString LoopRecorder::shownStateText(const State& state, const RecorderStatus& status) {
  return stateWords(state, status, true);
}

}  // namespace tamberlo::recording
