#include "app/stage/loop_player.h"

#include "platform/media/looping_player.h"
#include "platform/media/media_time.h"
#include "shared/camera_identity.h"

namespace tamberlo::stage {

LoopPlayer::LoopPlayer(const QString& movie, QObject* parent)
    : QObject(parent),
      player_(std::make_unique<media::LoopingPlayer>(movie.toStdString(), camera::kFrameWidth, camera::kFrameHeight)) {
  player_->play();
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kPullIntervalMs);
  // The timer is a member: once this object is gone its ticks cannot reach us.
  connect(&timer_, &QTimer::timeout, this, &LoopPlayer::pullFrame);
  timer_.start();
}

LoopPlayer::~LoopPlayer() { stop(); }

void LoopPlayer::stop() {
  timer_.stop();  // stop may run inside its own tick, which a stopped member timer allows
  if (player_) player_->stop();
}

void LoopPlayer::pullFrame() {
  if (!timer_.isActive() || !player_) return;
  if (player_->failed()) {
    timer_.stop();
    emit cannotPlay(QString::fromStdString(player_->failureReason()));
    return;
  }
  const media::MediaTime itemTime = player_->itemTimeForHostTime(media::hostTimeNow());
  if (!player_->hasNewPixelBufferForItemTime(itemTime)) return;
  media::Frame frame = player_->copyPixelBufferForItemTime(itemTime);
  if (frame) emit frameReady(frame);
}

}  // namespace tamberlo::stage
