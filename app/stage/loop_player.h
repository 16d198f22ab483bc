// Plays one loop movie muted, over and over without a gap, and hands its pictures on as
// 1280 × 720 BGRA Frames (frameReady; the stage takes them).
//
// Frames are pulled: a 1/60 s precise timer on the main thread asks the player for the picture
// due at the current host time and hands it out only when the movie has moved on to a new one,
// so a 30 frames-per-second movie gives about 30 frames a second and never the same one twice.
// Decoding runs a few pictures ahead on the player's own thread.
//
// Threads: main thread only; frameReady is emitted there, within a timer tick.
// Lifetime: plays from construction until stop(), which ends it for good and also runs on
// destruction; neither waits for the decoder, which opens and reads the movie on its own thread.
// A movie that cannot be read (or is not a regular file, or does not open within 5 s) never
// yields a frame: cannotPlay says why, once, and the pull timer stops.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

#include "platform/media/frame.h"

namespace tamberlo::media {
class LoopingPlayer;
}

namespace tamberlo::stage {

class LoopPlayer : public QObject {
  Q_OBJECT

 public:
  // Pull timer interval.
  static constexpr int kPullIntervalMs = 1000 / 60;

  explicit LoopPlayer(const QString& movie, QObject* parent = nullptr);
  ~LoopPlayer() override;

  void stop();

 signals:
  // The movie has moved on to a new picture.
  void frameReady(const tamberlo::media::Frame& frame);
  // The movie cannot be played; reason in words.
  void cannotPlay(const QString& reason);

 private:
  void pullFrame();

  std::unique_ptr<media::LoopingPlayer> player_;
  QTimer timer_;  // runs from construction until stop
};

}  // namespace tamberlo::stage
