// The application's end of the virtual camera: finds the device the extension publishes, opens
// its input stream, and pushes the current On Air frame into the stream's buffer queue at once
// on every new frame and again every 0.1 s, so the extension always holds a recent sample.
//
// Main thread only (the push timer runs on the main event loop). Talks only to the application
// side of the camera service; a pushed sample refers to the caller's Frame, no pixel is copied.
// Failures become the status texts below; nothing reconnects on its own.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/cmio/cmio_client.h"
#include "platform/media/frame.h"
#include "platform/media/sample_buffer.h"

namespace tamberlo::camera {

class CameraFeeder : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)

 public:
  static constexpr const char* kNotConnected = "Not connected";
  static constexpr const char* kCameraNotFound = "Camera not found. Is the extension installed and approved?";
  static constexpr const char* kFeeding = "Feeding camera";
  // Another program took the camera's input over; the feeder stays off until connect() again.
  static constexpr const char* kAnotherProgramFeeding = "Another program is feeding the camera";
  static constexpr const char* kPermissionDenied =
      "Camera permission denied (System Settings > Privacy & Security > Camera)";
  static constexpr int kPushIntervalMs = 100;

  explicit CameraFeeder(QObject* parent = nullptr);
  ~CameraFeeder() override;

  const QString& status() const { return status_; }
  // Every assignment is logged as "status: …"; observers hear of actual changes.
  void setStatus(const QString& status);

  void connect();
  void disconnect();
  void feed(const media::Frame& frame);
  void push();

  bool isConnected() const { return queue_ != nullptr; }
  qint64 framesPushed() const { return framesPushed_; }
  uint32_t deviceID() const { return deviceID_; }
  uint32_t sinkStreamID() const { return sinkStreamID_; }
  const media::Frame& currentFrame() const { return currentFrame_; }

 signals:
  void statusChanged(const QString& status);

 private:
  void stopTimer();

  // main thread only
  QString status_;
  qint64 framesPushed_ = 0;
  uint32_t deviceID_ = 0;
  uint32_t sinkStreamID_ = 0;
  cmio::SimpleQueueRef queue_;
  std::unique_ptr<QTimer> timer_;
  std::optional<media::VideoFormatDescription> formatDescription_;
  media::Frame currentFrame_;
};

}  // namespace tamberlo::camera
