#include "platform/media/pixel_buffer_adaptor.h"

#include "platform/media/movie_encoder.h"

namespace tamberlo::media {

bool PixelBufferAdaptor::appendPixelBuffer(const Frame& buffer, const MediaTime& presentationTime) {
  if (!input_ || !input_->encoder_) return false;
  return input_->encoder_->append(buffer, presentationTime);
}

}  // namespace tamberlo::media
