#include "extension/placeholder.h"

#include <cstring>

#include "shared/camera_identity.h"

namespace tamberlo::extension {

media::Frame makePlaceholder() {
  // Unpooled, like any one-off buffer; rows come out padded, and the padding is filled too.
  Result<media::Frame> created =
      media::createPixelBuffer(camera::kFrameWidth, camera::kFrameHeight, camera::kPixelFormatBGRA);
  if (!created) return nullptr;
  media::Frame frame = std::move(*created);
  media::PixelBufferLock lock(frame, media::kLockNone);
  if (uint8_t* base = lock.data()) {
    const size_t words = frame->bytesPerRow() * static_cast<size_t>(frame->height()) / 4;
    const uint32_t word = camera::kPlaceholderWord;  // stored little-endian: 28 24 20 FF
    for (size_t i = 0; i < words; ++i) std::memcpy(base + i * 4, &word, 4);
  }
  return frame;
}

}  // namespace tamberlo::extension
