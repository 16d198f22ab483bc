// The application's end of the virtual camera: finds the device the extension publishes, opens
// its input stream, and pushes the current On Air frame into the stream's buffer queue at once
// on every new frame and again every 0.1 s, so the extension always holds a recent sample.
//
// Once connect() was called, the feeder keeps the camera until disconnect(): when the camera
// cannot be found, or goes away (the extension restarts), it says so and tries again by itself
// with a short back-off, so the picture comes back without the user's help.
//
// When another program takes the camera's input over, the feeder says so and waits for that
// program to let go: it watches whether the input is still held and takes it back within a
// second of it becoming free, never while the other program holds it (that would only start a
// tug of war).
//
// Main thread only (the push and retry timers run on the main event loop). Talks only to the
// application side of the camera service, through the same connect-and-push sequence as
// `tamberlo-camera feed`; a pushed sample refers to the caller's Frame, no pixel is copied.
// Every request that waits for the camera service (finding the device, taking and starting the
// input, stopping it) runs on the "tamberlo.feeder" queue and its outcome is posted back,
// so a camera service that hangs never holds up the window; a push only hands a buffer to a
// socket and never waits. connect() therefore returns at once: the status tells how it went.
// Failures become the status texts below and are logged once per change, never once per frame.
//
// A new frame that finds the queue full (the extension has not yet taken the one before, often
// the timer's repeat of the old picture) is pushed again as soon as there is room, polled every
// kRoomRetryMs for up to one timer interval, instead of waiting for the next timer push: otherwise a Cut that lands in that
// moment would reach the camera up to 0.1 s late, and a Fade would lose a step.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/cmio/client/input_stream_writer.h"
#include "platform/dispatch/main_thread_inbox.h"
#include "platform/media/frame.h"
#include "platform/media/frame_sink.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::camera {

// What the feeder says about its link to the camera: a kind, and the one argument some kinds
// take (the service's reason, the number of streams found, the error in words). It is kept as
// data; english() gives the words for the log, remote control and `--status`, shown() the same
// words in the user's language for the window.
struct FeederStatus {
  enum class Kind {
    none,
    notConnected,
    cameraNotFound,
    feeding,
    cameraBusy,
    cameraRefused,  // argument: the service's reason
    anotherProgramFeeding,
    permissionDenied,
    noInputStream,      // argument: how many streams the camera has
    cannotOpenInput,    // argument: the error in words
    cannotStartInput,   // argument: the error in words
  };
  Kind kind = Kind::none;
  QString argument;

  QString english() const;
  QString shown() const;
  bool operator==(const FeederStatus&) const = default;
};

class CameraFeeder : public QObject, public media::FrameSink {
  Q_OBJECT

 public:
  // The English sources of the status texts (FeederStatus); %1 is the argument.
  static constexpr const char* kNotConnected = QT_TR_NOOP("Not connected");
  static constexpr const char* kCameraNotFound =
      QT_TR_NOOP("Camera not found. Is the extension installed and running (systemctl --user status "
                 "tamberlo-camera-extension)?");
  static constexpr const char* kFeeding = QT_TR_NOOP("Feeding camera");
  // The camera service refused the connection because every client slot is taken.
  static constexpr const char* kCameraBusy = QT_TR_NOOP("The camera is busy: too many clients");
  // Any other refusal: this text, then the service's reason in words.
  static constexpr const char* kCameraRefusedPrefix = "Cannot reach the camera: ";
  static constexpr const char* kCameraRefused = QT_TR_NOOP("Cannot reach the camera: %1");
  // Another program took the camera's input over; the feeder takes it back once it is free.
  static constexpr const char* kAnotherProgramFeeding = QT_TR_NOOP("Another program is feeding the camera");
  static constexpr const char* kPermissionDenied =
      QT_TR_NOOP("Camera permission denied (join the video group, or allow camera access in the desktop's "
                 "privacy settings)");
  static constexpr const char* kNoInputStream = QT_TR_NOOP("Camera has no input stream (%1 stream(s) found)");
  static constexpr const char* kCannotOpenInput = QT_TR_NOOP("Could not open the camera input (%1)");
  static constexpr const char* kCannotStartInput = QT_TR_NOOP("Could not start the camera input (%1)");
  static constexpr int kPushIntervalMs = 100;
  static constexpr int kRoomRetryMs = 2;
  // Tries to reach the camera again after these pauses, doubling up to the last, while it wants it.
  static constexpr int kFirstRetryMs = 250;
  static constexpr int kLongestRetryMs = 1000;
  // How often it looks whether another program still holds the camera's input.
  static constexpr int kWatchInputMs = 250;

  explicit CameraFeeder(QObject* parent = nullptr);
  ~CameraFeeder() override;

  const FeederStatus& status() const { return status_; }
  // The desktop refused the camera: the status says so until the next connect.
  void accessRefused();

  void connect();
  void disconnect();
  void feed(const media::Frame& frame);
  // The stage's On Air frames come in here: feed().
  void frameReady(const media::Frame& frame) override { feed(frame); }
  void push();

  bool isConnected() const { return writer_ != nullptr; }
  // A connect pass is on its way on the link queue.
  bool isConnecting() const { return attempting_; }
  qint64 framesPushed() const { return framesPushed_; }
  // How many readers (call applications, browsers, the loopback's and PipeWire's consumers) took
  // the camera's frames when last asked; asked every kReadersIntervalMs while connected, on the
  // link queue, so reading it never waits. 0 while not connected.
  int cameraReaders() const { return writer_ ? readers_ : 0; }
  static constexpr int kReadersIntervalMs = 1000;
  uint32_t deviceID() const { return deviceID_; }
  uint32_t sinkStreamID() const { return sinkStreamID_; }
  const media::Frame& currentFrame() const { return currentFrame_; }

 signals:
  void statusChanged();

 private:
  struct Attempt;
  // Starts one pass of the connect sequence on the link queue; with onlyWhenFree it first looks
  // whether another program still holds the input and, if so, leaves it alone.
  void attemptConnect(bool onlyWhenFree);
  void finishAttempt(uint64_t generation, const std::shared_ptr<Attempt>& attempt);
  void startPushing();
  void stopTimer();
  void checkLink();
  void lose(const Error& reason);
  void scheduleRetry(int delayMs);
  // The next try after the back-off pause, which then doubles up to kLongestRetryMs.
  void scheduleBackOff();
  void retry();
  // Asks the camera, on the link queue, how many readers it has; the answer lands in readers_.
  void askReaders();
  // Hands the writer to the link queue, which stops its stream there (stop) or just lets go.
  static void release(std::shared_ptr<cmio::InputStreamWriter> writer, bool stop);
  // Every assignment is logged as "status: …"; observers hear of actual changes.
  void setStatus(FeederStatus::Kind kind, const QString& argument = QString());
  // Sets the status only when it differs, so that retries log nothing new.
  void changeStatus(FeederStatus::Kind kind, const QString& argument = QString());

  // main thread only
  FeederStatus status_;
  qint64 framesPushed_ = 0;
  uint32_t deviceID_ = 0;
  uint32_t sinkStreamID_ = 0;
  std::shared_ptr<cmio::InputStreamWriter> writer_;  // present exactly while connected
  QTimer timer_;  // pushes and checks the link while connected
  QTimer roomTimer_;  // pushes a new frame again that found the queue full
  bool delivered_ = false;  // currentFrame_ went into the queue at least once
  int roomRetries_ = 0;     // polls for room since currentFrame_ came
  std::optional<media::VideoFormatDescription> formatDescription_;
  media::Frame currentFrame_;
  bool wanted_ = false;     // between connect() and disconnect()
  bool attempting_ = false;  // a connect pass runs on the link queue
  bool displaced_ = false;   // another program holds the input; waiting for it to let go
  uint64_t generation_ = 0;  // outcomes of passes started before the last connect/disconnect are stale
  QTimer retryTimer_;
  int retryDelayMs_ = kFirstRetryMs;
  std::string lastDeviceLine_;
  Error lastEnqueueError_;  // the last push failure logged; an empty Error since a push went
  QTimer readersTimer_;
  int readers_ = 0;
  bool askingReaders_ = false;
  // How link-queue outcomes find this feeder while it exists. Last, so it closes first.
  dispatch::MainThreadInbox inbox_;
};

}  // namespace tamberlo::camera
