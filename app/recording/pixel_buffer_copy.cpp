/*
 * Takes a buffer of the source's size and pixel format from the shared pool, then copies the
 * pixels across while both are locked.
 */
#include "app/recording/pixel_buffer_copy.h"

#include <algorithm>
#include <cstring>

namespace tamberlo::recording {

media::Frame copyPixelBuffer(const media::Frame& buffer) {
  if (!buffer) return nullptr;
  Result<media::Frame> created =
      media::PixelBufferPool::shared().create(buffer->width(), buffer->height(), buffer->pixelFormat());
  if (!created) return nullptr;
  media::Frame copy = std::move(*created);
  media::PixelBufferLock source(buffer, media::kLockReadOnly);
  media::PixelBufferLock target(copy, media::kLockNone);
  if (!source.data() || !target.data()) return nullptr;
  // Rows may be padded differently in the two buffers.
  const size_t rowBytes = std::min(buffer->bytesPerRow(), copy->bytesPerRow());
  // Each side steps by its own stride: with 5120 source and 5184 target bytes, row 2 is read at
  // 10240 and written at 10368.
  for (int row = 0; row < buffer->height(); ++row) {
    std::memcpy(target.data() + row * copy->bytesPerRow(), source.data() + row * buffer->bytesPerRow(), rowBytes);
  }
  return copy;
}

}  // namespace tamberlo::recording
