/*
 * Passes each frame and its time to the encoder of the adaptor's input, which decides whether to
 * accept it; an input not yet added to a writer is refused here.
 */
#include "platform/media/pixel_buffer_adaptor.h"

#include <cerrno>

#include "platform/media/movie_encoder.h"

namespace tamberlo::media {

Result<void> PixelBufferAdaptor::appendPixelBuffer(const Frame& buffer, const MediaTime& presentationTime) {
  if (!input_ || !input_->encoder_) return posixError(EINVAL, "the input belongs to no movie writer");
  return input_->encoder_->append(buffer, presentationTime);
}

}  // namespace tamberlo::media
