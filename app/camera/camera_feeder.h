// The application's end of the virtual camera: finds the device the extension publishes, opens
// its input stream, and pushes the current On Air frame into the stream's buffer queue at once
// on every new frame and again every 0.1 s, so the extension always holds a recent sample.
//
// Once connect() was called, the feeder keeps the camera until disconnect(): when the camera
// cannot be found, or goes away (the extension restarts), it says so and tries again by itself
// with a short back-off, so the picture comes back without the user's help. Only when another
// program takes the camera's input over does it stop and wait for the user's connect().
//
// Main thread only (the push and retry timers run on the main event loop). Talks only to the
// application side of the camera service, through the same connect-and-push sequence as
// `tamberlo-camera feed`; a pushed sample refers to the caller's Frame, no pixel is copied.
// Failures become the status texts below and are logged once per change, never once per frame.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/cmio/input_stream_writer.h"
#include "platform/media/frame.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::camera {

class CameraFeeder : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)

 public:
  static constexpr const char* kNotConnected = "Not connected";
  static constexpr const char* kCameraNotFound =
      "Camera not found. Is the extension installed and running (systemctl --user status "
      "tamberlo-camera-extension)?";
  static constexpr const char* kFeeding = "Feeding camera";
  // Another program took the camera's input over; the feeder stays off until connect() again.
  static constexpr const char* kAnotherProgramFeeding = "Another program is feeding the camera";
  static constexpr const char* kPermissionDenied =
      "Camera permission denied (join the video group, or allow camera access in the desktop's "
      "privacy settings)";
  static constexpr int kPushIntervalMs = 100;
  // Tries to reach the camera again after these pauses, doubling up to the last, while it wants it.
  static constexpr int kFirstRetryMs = 250;
  static constexpr int kLongestRetryMs = 1000;

  explicit CameraFeeder(QObject* parent = nullptr);
  ~CameraFeeder() override;

  const QString& status() const { return status_; }
  // Every assignment is logged as "status: …"; observers hear of actual changes.
  void setStatus(const QString& status);

  void connect();
  void disconnect();
  void feed(const media::Frame& frame);
  void push();

  bool isConnected() const { return writer_.isConnected(); }
  qint64 framesPushed() const { return framesPushed_; }
  uint32_t deviceID() const { return deviceID_; }
  uint32_t sinkStreamID() const { return sinkStreamID_; }
  const media::Frame& currentFrame() const { return currentFrame_; }

 signals:
  void statusChanged(const QString& status);

 private:
  bool attemptConnect();
  void startPushing();
  void stopTimer();
  void checkLink();
  void lose(const Error& reason);
  void scheduleRetry();
  void retry();
  // Sets the status only when it differs, so that retries log nothing new.
  void changeStatus(const QString& status);

  // main thread only
  QString status_;
  qint64 framesPushed_ = 0;
  uint32_t deviceID_ = 0;
  uint32_t sinkStreamID_ = 0;
  cmio::InputStreamWriter writer_;  // holds the input stream's queue while connected
  std::unique_ptr<QTimer> timer_;
  std::optional<media::VideoFormatDescription> formatDescription_;
  media::Frame currentFrame_;
  bool wanted_ = false;  // between connect() and disconnect(), unless another program took over
  QTimer retryTimer_;
  int retryDelayMs_ = kFirstRetryMs;
  std::string lastDeviceLine_;
  int lastEnqueueError_ = cmio::kNoError;  // the code of the last push failure logged
};

}  // namespace tamberlo::camera
