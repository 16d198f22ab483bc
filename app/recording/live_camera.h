// The real camera as a live picture for the stage: the camera chosen in the capture row (the
// setting "loopCameraID"), or the first one when none is chosen, opened while the stage shows it
// in Up Next or On Air, and closed a second after it shows it nowhere.
//
// The camera is opened through the backend the recorder uses (a SharedCaptureBackend in the
// application), so a loop or still recorded from the same camera meanwhile reads the same open
// device. Pictures come as 1280 × 720 BGRA frames; the latest one is `frame()`. A camera that
// goes away (unplugged, or no frame for kStallMs) makes the state `unavailable` with a status
// that names it; while it is wanted it is tried again whenever the cameras change and every
// kRetryMs, so plugging it back in brings the picture back by itself. A camera that another
// program holds is `unavailable` at once with a status saying so: opening never waits on it.
//
// Threads: main thread for everything public; the opening and closing run on the queue
// "tamberlo.live". The camera's frames come in two hops: the capture thread puts each into the
// camera's one latest-frame slot (a LatestSlot) and, when the slot was empty, posts to the main
// thread through the camera's inbox; a frame that arrives while the last one still waits there
// replaces it. That is the only place a late frame is dropped on the way.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

#include "app/recording/capture_backend.h"
#include "platform/capture/capture_sink.h"
#include "platform/base/error.h"
#include "platform/base/latest_slot.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_thread_inbox.h"
#include "platform/media/frame.h"

namespace tamberlo::recording {

class LoopRecorder;

// What the live camera says: a kind, the camera's name, and for a failed open the reason. It is
// kept as data; english() gives the words for the log and remote control, shown() the same words
// in the user's language for the window.
struct LiveCameraStatus {
  enum class Kind { none, opening, live, wentAway, stopped, busy, couldNotOpen, noCamera };
  Kind kind = Kind::none;
  QString camera;
  QString reason;  // couldNotOpen only

  QString english() const;
  QString shown() const;
  bool isEmpty() const { return kind == Kind::none; }
  bool operator==(const LiveCameraStatus&) const = default;
};

class LiveCamera : public QObject {
  Q_OBJECT

 public:
  enum class State { off, starting, live, unavailable };

  // After the stage stops showing the camera it stays open this long, so going back to it at once
  // does not wait for the camera to start again; well within the 2 s after which it must be off.
  static constexpr int kLingerMs = 1000;
  // A live camera that sends nothing for this long is unavailable (about 18 frames).
  static constexpr int kStallMs = 600;
  // A camera that failed or went quiet is tried again this often while it is wanted.
  static constexpr int kRetryMs = 2000;
  // A camera that has not sent its first frame this long after it was opened is unavailable.
  static constexpr int kStartMs = 4000;
  static constexpr int kWatchMs = 100;

  // The English sources of the status texts (LiveCameraStatus); %1 is the camera's name.
  static constexpr const char* kOpening = QT_TR_NOOP("Opening %1…");
  static constexpr const char* kLive = QT_TR_NOOP("Live from %1");
  static constexpr const char* kWentAway = QT_TR_NOOP("%1 went away: plug it back in to go on");
  static constexpr const char* kStopped = QT_TR_NOOP("%1 stopped sending video");
  static constexpr const char* kBusy = QT_TR_NOOP("%1 is in use by another program");
  static constexpr const char* kCouldNotOpen = QT_TR_NOOP("Could not open %1: %2");
  static constexpr const char* kNoCamera = QT_TR_NOOP("No camera found");

  LiveCamera(std::shared_ptr<CaptureBackend> backend, LoopRecorder& recorder, QObject* parent = nullptr);
  ~LiveCamera() override;

  // Whether the stage shows the camera. True opens it (if it is not open yet); false closes it
  // kLingerMs later unless it is wanted again by then.
  void setWanted(bool wanted);
  bool wanted() const { return wanted_; }

  State state() const { return state_; }
  // Empty while the camera is off.
  const LiveCameraStatus& status() const { return status_; }
  // The latest picture; null unless the state is live.
  const media::Frame& frame() const { return frame_; }
  // Whether a camera is open (or being opened) for the stage.
  bool isOpen() const { return open_; }
  qint64 framesReceived() const { return framesReceived_; }
  // The name of the camera open, being opened or last tried; empty before the first.
  QString cameraName() const { return name(); }

 signals:
  void frameChanged();
  void stateChanged();
  void statusChanged();

 private:
  // A frame on its way from the capture thread, with the open it came from: the main thread
  // drops one of an open it has left.
  struct Picture {
    int generation = 0;
    media::Frame frame;
  };
  using Slot = LatestSlot<Picture>;
  // The sink of one open: on the camera's capture thread, puts each frame into the slot and tells
  // the main thread when the slot was empty.
  class SlotSink;

  capture::CaptureDeviceRef chooseCamera() const;
  void watch();
  void open(const capture::CaptureDeviceRef& device);
  void close();
  void opened(int generation, const std::optional<Error>& failure);
  void takeFrame();
  void becomeUnavailable(const LiveCameraStatus& status);
  void setState(State state);
  void setStatus(const LiveCameraStatus& status);
  QString name() const;

  // main thread only
  std::shared_ptr<CaptureBackend> backend_;
  LoopRecorder& recorder_;
  bool wanted_ = false;
  bool open_ = false;
  State state_ = State::off;
  LiveCameraStatus status_;
  media::Frame frame_;
  capture::CaptureDeviceRef device_;  // the camera open or last tried
  QString deviceName_;                // its name in the status
  int generation_ = 0;                // counts opens and closes: late news of older ones is dropped
  qint64 framesReceived_ = 0;
  QElapsedTimer sinceFrame_;
  QElapsedTimer sinceOpen_;
  QElapsedTimer sinceUnwanted_;
  QElapsedTimer sinceFailure_;
  QTimer watchTimer_;

  std::shared_ptr<Slot> slot_;
  std::unique_ptr<dispatch::DispatchQueue> queue_;
  // queue only
  std::unique_ptr<RunningCapture> session_;

  // Last, so that it goes first: nothing posted reaches the camera once it is being destroyed.
  dispatch::MainThreadInbox inbox_;
};

}  // namespace tamberlo::recording
