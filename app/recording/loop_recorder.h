// Records short video loops and grabs still pictures from a real camera (never from Tamberlo's
// own virtual camera). Every job starts with a three-second countdown, opens a capture session on
// the chosen camera, and ends by handing one result to its callback: a Recording for a loop, a
// picture for a still, or absent on failure with `status` saying why.
//
// Threads:
// - main thread: the public operations, `state`, `status`, `cameras`, the countdown and recording
//   timers, the callbacks. Each accepted job's callback runs exactly once, on the main
//   thread, after `state` has become idle and `status` holds the final message; a request that
//   is not accepted (busy, no camera, nowhere to store the result) never calls its callback.
// - recorder queue "tamberlo.record": the capture session, every camera frame, all movie
//   writing, still conversion and the delayed checks.
// The two sides meet only by posting work; nothing is locked. Timers, queue work and the movie
// writer's completion end silently once the recorder is gone.
//
// A job whose result could not be stored is refused before its countdown: the folder the movie
// goes to, and the folder stills and posters go to (setStillFolder), must take a new file with
// data in it. A loop that fails leaves no file behind.
//
// The per-frame loop logic and the movie writing live in loop_writer.cpp, the still job in
// still_grab.cpp.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/recording/capture_backend.h"
#include "app/recording/loop_seam.h"
#include "app/recording/loop_statistics.h"
#include "app/recording/recorder_state.h"
#include "app/recording/recording.h"
#include "platform/base/error.h"
#include "platform/capture/capture_device.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_thread_inbox.h"
#include "platform/media/frame.h"
#include "platform/media/media_time.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::media {
class MovieWriter;
class MovieWriterInput;
class PixelBufferAdaptor;
}  // namespace tamberlo::media

namespace tamberlo::recording {

using CameraList = QList<capture::CaptureDeviceRef>;

// What the recorder says about its last job, or why it refused one: a kind, and the one argument
// some kinds take (a camera's name, a reason in words). It is kept as data; english() gives the
// words for the log and remote control, shown() the same words in the user's language.
struct RecorderStatus {
  enum class Kind {
    none,
    noCamera,
    accessRefused,
    recordingFrom,  // argument: the camera's name
    stillFrom,      // argument: the camera's name
    couldNotOpen,   // argument: the camera's name
    cameraStopped,
    couldNotCreateFile,
    couldNotSetUpEncoder,
    couldNotStartEncoder,
    tooShort,
    couldNotSave,  // argument: the writer's reason; empty for an unknown error
    couldNotReadFrame,
    cannotStoreLoop,   // argument: why the folder takes nothing ("the disk is full")
    cannotStoreStill,  // argument: the same
  };
  Kind kind = Kind::none;
  QString argument;

  QString english() const;
  QString shown() const;
  bool isEmpty() const { return kind == Kind::none; }
  bool operator==(const RecorderStatus&) const = default;
};

class LoopRecorder : public QObject {
  Q_OBJECT
  Q_PROPERTY(tamberlo::recording::RecorderState state READ state NOTIFY stateChanged)
  Q_PROPERTY(tamberlo::recording::CameraList cameras READ cameras NOTIFY camerasChanged)

 public:
  using State = RecorderState;
  using Completion = std::function<void(std::optional<Recording>)>;
  using StillCompletion = std::function<void(std::optional<QImage>)>;

  // The countdown before every loop and every still.
  static constexpr int kCountdownSeconds = 3;
  // How long each of its steps lasts, unless setCountdownStep says otherwise.
  static constexpr std::chrono::milliseconds kCountdownStep{1000};
  static constexpr const char* kQueueLabel = "tamberlo.record";

  // The English sources of the status texts (RecorderStatus); %1 is the argument.
  static constexpr const char* kNoCamera = QT_TR_NOOP("No camera found");
  static constexpr const char* kAccessRefused =
      QT_TR_NOOP("Camera access was refused: allow Tamberlo to use the camera in the system's privacy settings");
  static constexpr const char* kRecordingFrom = QT_TR_NOOP("Recording from %1");
  static constexpr const char* kStillFrom = QT_TR_NOOP("Still from %1");
  static constexpr const char* kCouldNotOpen = QT_TR_NOOP("Could not open %1");
  static constexpr const char* kCameraStopped = QT_TR_NOOP("The camera stopped sending video");
  static constexpr const char* kCouldNotCreateFile = QT_TR_NOOP("Could not create the loop file");
  static constexpr const char* kCouldNotSetUpEncoder = QT_TR_NOOP("Could not set up the encoder");
  static constexpr const char* kCouldNotStartEncoder = QT_TR_NOOP("Could not start the encoder");
  static constexpr const char* kTooShort = QT_TR_NOOP("The recording was too short");
  static constexpr const char* kCouldNotSave = QT_TR_NOOP("Could not save the loop: %1");
  static constexpr const char* kUnknownError = QT_TR_NOOP("unknown error");
  static constexpr const char* kCouldNotReadFrame = QT_TR_NOOP("Could not read the camera's frame");
  // %1: the reason in words ("the disk is full").
  static constexpr const char* kCannotStoreLoop = QT_TR_NOOP("Cannot store the loop: %1");
  static constexpr const char* kCannotStoreStill = QT_TR_NOOP("Cannot store the still: %1");

  // No camera is opened until a job asks for one. A null backend means the system's cameras.
  explicit LoopRecorder(std::shared_ptr<CaptureBackend> backend = nullptr, QObject* parent = nullptr);
  ~LoopRecorder() override;

  // Starts a loop job of `seconds` into the movie file `movie` from the camera whose uniqueID is
  // `cameraID` (else the first camera). Ignored while a job runs; refused, with `status` saying
  // why, when the movie's folder or the still folder cannot store anything now.
  void record(const QString& cameraID, int seconds, const QString& movie, Completion completion);
  // Starts a still job (still_grab.cpp). Ignored while a job runs; refused, with `status` saying
  // why, when the still folder cannot store anything now.
  void grabStill(const QString& cameraID, StillCompletion completion);
  // Where the caller stores stills and loop posters (the library's "Images"); empty (the default)
  // for nowhere that needs checking.
  void setStillFolder(const QString& folder) { stillFolder_ = folder; }
  // How long each step of the countdown lasts: a second for people; tests that are not about the
  // countdown's pace shorten it so the same states follow each other quickly. Takes effect at the
  // next countdown to start, which includes that of a job accepted a moment ago (its countdown
  // starts once its camera is open, on a later turn of the event loop). The recording timer keeps
  // whole seconds.
  void setCountdownStep(std::chrono::milliseconds step) { countdownStep_ = step; }
  // Why nothing can be stored in `folder` now (files::checkFolderTakesData: a full disk, a
  // used-up quota, no permission, a missing folder), in words; absent when it can. Any thread.
  static std::optional<QString> storageProblem(const QString& folder);
  // Rediscovers the cameras into `cameras`, leaving out Tamberlo's own virtual camera; announces
  // `camerasChanged` when the list changed. Runs by itself at construction and whenever the
  // backend sees cameras plugged in or out.
  void refreshCameras();

  const State& state() const { return state_; }
  const RecorderStatus& status() const { return status_; }
  // The state in words ("Starting in 3…", "● Recording, 5 s left", "Saving…"; while idle, the
  // status): in English for remote control, and in the user's language for the window.
  QString stateText() const { return stateText(state_, status_); }
  QString shownStateText() const { return shownStateText(state_, status_); }
  static QString stateText(const State& state, const RecorderStatus& status);
  static QString shownStateText(const State& state, const RecorderStatus& status);
  const CameraList& cameras() const { return cameras_; }
  // Whether the job running now makes a loop (not a still), from its countdown to its end.
  bool isRecordingLoop() const { return !state_.isIdle() && loopJob_; }
  // What the last finished loop job did with its frames.
  const LoopStatistics& lastLoopStatistics() const { return lastStatistics_; }

 signals:
  void stateChanged();
  void statusChanged();
  void camerasChanged();

 private:
  struct HeldFrame {
    media::Frame buffer;
    media::MediaTime time;
  };
  // Lets the writer's completion, on a thread of its own, reach the queue only while we live.
  struct Life {
    std::mutex mutex;
    LoopRecorder* recorder = nullptr;  // null once the recorder is being destroyed
  };

  // main thread
  void setState(const State& state);
  void setStatus(RecorderStatus::Kind kind, const QString& argument = QString());
  void setStatus(const RecorderStatus& status);
  capture::CaptureDeviceRef chooseCamera(const QString& cameraID);
  void runCountdown(std::function<State(int)> onTick, std::function<void()> onDone);
  void startRecording(int seconds, const QString& movie);
  void startRecordingTimer(int seconds);
  // Runs `onTick` every `interval` on the countdown timer, in place of any earlier job's ticks.
  void startTicks(std::chrono::milliseconds interval, std::function<void()> onTick);
  void invalidateCountdown();
  void onMainThread(std::function<void()> work);
  // Refuses a job whose result cannot be stored in any of `folders` (empty ones are skipped):
  // sets `status` to `refusal` with the reason, logs it, and says true.
  bool refusedForStorage(std::initializer_list<QString> folders, RecorderStatus::Kind refusal);

  // recorder queue
  bool openSession(const capture::CaptureDeviceRef& device);
  void stopSession();
  void captureOutput(const media::SampleBufferRef& sampleBuffer);
  // The camera's frames for the recorder, on the recorder queue (which is drained before the
  // recorder goes, so it may hold the recorder plainly).
  class CameraSink;
  void finishRecording(std::optional<Recording> recording, const RecorderStatus& status);
  void checkLoopStalled();
  // loop_writer.cpp
  void startWriter(int seconds, const QString& movie);
  void handleFrame(const media::Frame& buffer, const media::MediaTime& time);
  void handleFrameRole(FrameRole role, const media::Frame& buffer, const media::MediaTime& time);
  void startMovieAt(const media::Frame& buffer, const media::MediaTime& time);
  bool appendFrame(const media::Frame& buffer, const media::MediaTime& time);
  void finishLoop();
  void writeSeam();
  // `finished`: how the writer ended; `writer` is null when it was released before it finished.
  void writerFinished(const std::shared_ptr<media::MovieWriter>& writer, const Result<void>& finished,
                      std::optional<QImage> poster, const QString& movie);
  // still_grab.cpp
  void takeStill(const media::Frame& buffer);
  void checkStillArrived();
  void finishStill(std::optional<QImage> image, const RecorderStatus& status);

  // main thread only
  State state_;
  RecorderStatus status_;
  CameraList cameras_;
  // Precise, a countdown step or a recording second apart; it runs the current job's tick and
  // nothing else, so stopping it is all it takes to end a countdown.
  QTimer countdown_;
  std::function<void()> countdownTick_;
  std::chrono::milliseconds countdownStep_ = kCountdownStep;
  Completion completion_;
  StillCompletion stillCompletion_;
  bool loopJob_ = false;  // the last accepted job was a loop
  LoopStatistics lastStatistics_;
  QString stillFolder_;

  // fixed
  std::shared_ptr<CaptureBackend> backend_;
  bool watchingDevices_ = false;
  std::shared_ptr<Life> life_;
  std::unique_ptr<dispatch::DispatchQueue> queue_;

  // recorder queue only
  std::unique_ptr<RunningCapture> session_;
  bool capturing_ = false;
  bool wantsStill_ = false;
  double length_ = 0;
  std::shared_ptr<media::MovieWriter> writer_;
  // The movie file of the job under way, removed if the job fails; empty once it is delivered.
  QString movieFile_;
  std::shared_ptr<media::MovieWriterInput> input_;
  std::shared_ptr<media::PixelBufferAdaptor> adaptor_;
  std::optional<media::MediaTime> firstTime_;
  std::optional<media::MediaTime> middleStart_;
  media::MediaTime lastWritten_ = media::MediaTime::make(0, 1);
  std::optional<media::MediaTime> lastKept_;
  std::vector<media::Frame> head_;
  std::vector<HeldFrame> tail_;
  std::optional<QImage> poster_;
  LoopStatistics statistics_;
  std::chrono::steady_clock::time_point endFrameArrived_;
  // How the recorder's queue reaches the main thread. Last, so it closes first.
  dispatch::MainThreadInbox inbox_;
};

}  // namespace tamberlo::recording

Q_DECLARE_METATYPE(tamberlo::recording::CameraList)
