// Pixel buffers in shared memory, and the Frame that every part of Tamberlo passes around.
//
// Memory: a PixelBuffer is a memfd mapping. A Frame is a shared reference to one; each holder owns
// exactly one reference, and sharing means taking a new reference, never copying pixels. A buffer
// is written only by the code that took it from the pool, and never again once it has been handed
// on (fed to the camera, sent to a client, given to a view). When the last reference goes, a pooled
// buffer returns to its pool; a buffer that crossed to another process stays alive on this side
// for as long as the camera service holds a reference on behalf of the peer.
//
// Threads: PixelBuffer is safe to read from any thread; the pool is internally locked.
// Failures: creation, import and locking return a Result. Error::code is the errno (posix domain)
// of the system
// call that failed (memfd_create, ftruncate, mmap, fcntl) or EINVAL for arguments and descriptors
// that are refused, EPERM for a write lock on a read-only buffer; the message says which.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "shared/camera_identity.h"

namespace tamberlo::media {

enum LockFlags : uint32_t {
  kLockNone = 0,
  kLockReadOnly = 1,
};

class PixelBuffer {
 public:
  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  size_t bytesPerRow() const { return bytesPerRow_; }
  uint32_t pixelFormat() const { return pixelFormat_; }
  // Bytes of pixel data: bytesPerRow × height (the mapping may be larger).
  size_t dataSize() const { return bytesPerRow_ * static_cast<size_t>(height_); }

  // A buffer imported from another process is read-only: locking it without kLockReadOnly fails
  // (EPERM). Unlocking a buffer that is not locked fails (EINVAL) and changes nothing.
  Result<void> lockBaseAddress(uint32_t flags);
  Result<void> unlockBaseAddress(uint32_t flags);
  // The first pixel while the buffer is locked; nullptr when it is not.
  uint8_t* baseAddress() const;
  bool isLocked() const { return locks_.load() > 0; }
  bool isWritable() const { return writable_; }

  // The sealed memfd behind the buffer; owned by the buffer (dup it to keep it).
  int fileDescriptor() const { return fd_.get(); }
  // Unique within this process for the life of the process; the camera service names buffers by it.
  uint64_t bufferID() const { return id_; }

  // Wraps a descriptor received from another process; fd is closed when it is refused.
  // Refuses (EINVAL, or mmap's errno) a descriptor that is not a memfd sealed against shrinking
  // and growing and against writing (F_SEAL_WRITE or F_SEAL_FUTURE_WRITE), a size smaller than
  // bytesPerRow × height, rows shorter than 4 × width, or a pixel format other than BGRA; so a
  // peer can never make this process fault on the mapping, nor change a frame that this process
  // passes on to others.
  static Result<std::shared_ptr<PixelBuffer>> importSealed(UniqueFd fd, int width, int height, size_t bytesPerRow,
                                                           uint32_t pixelFormat);

 private:
  friend class PixelBufferFactory;
  PixelBuffer() = default;

  UniqueFd fd_;
  uint8_t* mapping_ = nullptr;
  size_t mappingSize_ = 0;
  int width_ = 0;
  int height_ = 0;
  size_t bytesPerRow_ = 0;
  uint32_t pixelFormat_ = 0;
  bool writable_ = false;
  uint64_t id_ = 0;
  std::atomic<int> locks_{0};
};

// The system's one frame type: a reference to a 1280 × 720 BGRA buffer in shared memory.
using Frame = std::shared_ptr<PixelBuffer>;

// Buffers reused per size and format: a fresh memfd with every page touched costs about 3 ms, a
// pooled one nothing. Buffers come out writable, sealed against shrinking and growing, with
// rows of 4 × width rounded up to 64 bytes (so rows may carry padding).
class PixelBufferPool {
 public:
  // The process-wide pool.
  static PixelBufferPool& shared();

  // A buffer from the pool, or a new one; an error when memory cannot be had.
  Result<Frame> create(int width, int height, uint32_t pixelFormat = camera::kPixelFormatBGRA);

  // Buffers resting in the pool (all sizes).
  size_t idleCount() const;
  // Free at most this many idle buffers per size; the rest are unmapped when they come back.
  void setMaxIdlePerSize(size_t n);
  void drain();

  struct State;

 private:
  PixelBufferPool();
  std::shared_ptr<State> state_;
};

// A fresh, unpooled buffer: for one-off buffers such as a placeholder, which would only sit idle
// in the pool.
Result<Frame> createPixelBuffer(int width, int height, uint32_t pixelFormat = camera::kPixelFormatBGRA);

// Bytes per row used for new buffers of this width (4 × width rounded up to 64).
size_t alignedBytesPerRow(int width);

// RAII lock of a buffer's base address.
class PixelBufferLock {
 public:
  PixelBufferLock(const Frame& frame, uint32_t flags) : frame_(frame), flags_(flags) {
    ok_ = frame_ && frame_->lockBaseAddress(flags_).ok();
  }
  ~PixelBufferLock() {
    // Cannot fail: this lock is one of the buffer's locks.
    if (ok_) (void)frame_->unlockBaseAddress(flags_);
  }
  PixelBufferLock(const PixelBufferLock&) = delete;
  PixelBufferLock& operator=(const PixelBufferLock&) = delete;
  bool ok() const { return ok_; }
  uint8_t* data() const { return ok_ ? frame_->baseAddress() : nullptr; }

 private:
  Frame frame_;
  uint32_t flags_;
  bool ok_ = false;
};

}  // namespace tamberlo::media
