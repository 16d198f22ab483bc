/*
 * Checks the settings of a video input and relays its calls to the encoder it receives when
 * MovieWriter::addInput accepts it. Until then encoder_ is null.
 */
#include "platform/media/movie_writer_input.h"

#include <cerrno>

#include "platform/media/movie_encoder.h"

namespace tamberlo::media {

Result<std::shared_ptr<MovieWriterInput>> MovieWriterInput::create(MediaType type,
                                                                   const VideoOutputSettings& settings) {
  if (type != MediaType::Video || settings.codec != VideoCodec::H264) {
    return posixError(EINVAL, "Only H.264 video can be written");
  }
  // 4:2:0 needs even sizes; the cap keeps the encoder's memory sane.
  if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2 ||
      settings.width > 8192 || settings.height > 8192) {
    // For example, 1280 × 720 passes, while 1279 × 720 is refused for its odd width.
    return posixError(EINVAL, "The video size must be even and at most 8192 × 8192");
  }
  if (settings.averageBitRate <= 0) return posixError(EINVAL, "The video needs a bit rate");
  return std::shared_ptr<MovieWriterInput>(new MovieWriterInput(settings));
}

// Without an encoder the flag is only kept here, and addInput hands it over later.
void MovieWriterInput::setExpectsMediaDataInRealTime(bool realTime) {
  realTime_ = realTime;
  if (encoder_) encoder_->setRealTime(realTime);
}

// An input that was never added to a writer reports not ready instead of failing.
bool MovieWriterInput::isReadyForMoreMediaData() const { return encoder_ && encoder_->isReady(); }

// Does nothing before the input is added, and the call is not remembered for later.
void MovieWriterInput::markAsFinished() {
  if (encoder_) encoder_->markInputFinished();
}

}  // namespace tamberlo::media
