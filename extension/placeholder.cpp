#include "extension/placeholder.h"

#include <cstring>

#include "shared/camera_identity.h"

namespace tamberlo::extension {

media::Frame makePlaceholder() {
  // Unpooled, like any one-off buffer; rows come out padded, and the padding is filled too.
  media::Frame frame = media::createPixelBuffer(camera::kFrameWidth, camera::kFrameHeight, camera::kPixelFormatBGRA);
  if (!frame) return nullptr;
  frame->lockBaseAddress(media::kLockNone);
  if (uint8_t* base = frame->baseAddress()) {
    const size_t words = frame->bytesPerRow() * static_cast<size_t>(frame->height()) / 4;
    const uint32_t word = camera::kPlaceholderWord;  // stored little-endian: 28 24 20 FF
    for (size_t i = 0; i < words; ++i) std::memcpy(base + i * 4, &word, 4);
  }
  frame->unlockBaseAddress(media::kLockNone);
  return frame;
}

}  // namespace tamberlo::extension
