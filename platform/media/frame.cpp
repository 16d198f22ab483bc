#include "platform/media/frame.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace tamberlo::media {
namespace {

std::atomic<uint64_t> nextBufferID{1};

constexpr unsigned kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;
// Either seal keeps every other holder from writing: F_SEAL_WRITE altogether, F_SEAL_FUTURE_WRITE
// (Linux 5.1) all but the mappings the owner made before sealing.
constexpr unsigned kWriteSeals = F_SEAL_WRITE | F_SEAL_FUTURE_WRITE;

Error refused(const char* why) { return posixError(EINVAL, why); }

}  // namespace

size_t alignedBytesPerRow(int width) {
  const size_t row = static_cast<size_t>(width) * 4;
  return (row + 63) & ~static_cast<size_t>(63);
}

PixelBuffer::~PixelBuffer() {
  if (mapping_) munmap(mapping_, mappingSize_);
}

Result<void> PixelBuffer::lockBaseAddress(uint32_t flags) {
  if (!writable_ && !(flags & kLockReadOnly)) return posixError(EPERM, "the buffer is read-only");
  locks_.fetch_add(1);
  return {};
}

Result<void> PixelBuffer::unlockBaseAddress(uint32_t) {
  int current = locks_.load();
  while (current > 0 && !locks_.compare_exchange_weak(current, current - 1)) {
  }
  if (current <= 0) return posixError(EINVAL, "the buffer is not locked");
  return {};
}

uint8_t* PixelBuffer::baseAddress() const { return locks_.load() > 0 ? mapping_ : nullptr; }

// Allocates a sealed memfd buffer; the one place that builds writable buffers.
class PixelBufferFactory {
 public:
  static Result<std::unique_ptr<PixelBuffer>> allocate(int width, int height, uint32_t format) {
    if (width <= 0 || height <= 0 || format == 0) return refused("invalid pixel buffer size or format");
    const size_t bytesPerRow = alignedBytesPerRow(width);
    const size_t size = bytesPerRow * static_cast<size_t>(height);
    UniqueFd fd(memfd_create("tamberlo-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid()) return errnoError("memfd_create");
    if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return errnoError("ftruncate");
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (mapping == MAP_FAILED) return errnoError("mmap");
    // Sealed before anything else can see it: a peer that maps it can rely on its size, and no
    // peer can map it writable and scribble on a frame that other clients are shown. Our own
    // mapping, made above, stays writable for the pool. Without F_SEAL_FUTURE_WRITE (kernels
    // before 5.1) the buffer still works here, but peers refuse it.
    if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0 &&
        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
      Error error = errnoError("F_ADD_SEALS");
      munmap(mapping, size);
      return error;
    }
    std::unique_ptr<PixelBuffer> buffer(new PixelBuffer());
    buffer->fd_ = std::move(fd);
    buffer->mapping_ = static_cast<uint8_t*>(mapping);
    buffer->mappingSize_ = size;
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->bytesPerRow_ = bytesPerRow;
    buffer->pixelFormat_ = format;
    buffer->writable_ = true;
    buffer->id_ = nextBufferID.fetch_add(1);
    return buffer;
  }
};

Result<std::shared_ptr<PixelBuffer>> PixelBuffer::importSealed(UniqueFd fd, int width, int height,
                                                               size_t bytesPerRow, uint32_t pixelFormat) {
  if (!fd.valid()) return refused("no descriptor");
  if (pixelFormat != camera::kPixelFormatBGRA) return refused("pixel format is not BGRA");
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
      bytesPerRow < static_cast<size_t>(width) * 4 || bytesPerRow > static_cast<size_t>(width) * 4 + 4096) {
    return refused("implausible buffer geometry");
  }
  const int seals = fcntl(fd.get(), F_GET_SEALS);
  if (seals < 0) return refused("descriptor is not a memfd");
  if ((static_cast<unsigned>(seals) & kRequiredSeals) != kRequiredSeals) {
    return refused("memfd is not sealed against shrinking and growing");
  }
  // A buffer that others could still write to would let one peer change what the others see.
  if ((static_cast<unsigned>(seals) & kWriteSeals) == 0) return refused("memfd is not sealed against writing");
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refused("cannot read the buffer's size");
  const size_t needed = bytesPerRow * static_cast<size_t>(height);
  if (static_cast<size_t>(st.st_size) < needed) return refused("buffer is smaller than its rows");
  void* mapping = mmap(nullptr, needed, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (mapping == MAP_FAILED) return errnoError("mmap");
  std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
  buffer->fd_ = std::move(fd);
  buffer->mapping_ = static_cast<uint8_t*>(mapping);
  buffer->mappingSize_ = needed;
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->bytesPerRow_ = bytesPerRow;
  buffer->pixelFormat_ = pixelFormat;
  buffer->writable_ = false;
  buffer->id_ = nextBufferID.fetch_add(1);
  return buffer;
}

Result<Frame> createPixelBuffer(int width, int height, uint32_t pixelFormat) {
  auto allocated = PixelBufferFactory::allocate(width, height, pixelFormat);
  if (!allocated) return std::move(allocated).error();
  return Frame(std::move(*allocated));
}

struct PixelBufferPool::State {
  using Key = std::tuple<int, int, uint32_t>;
  mutable std::mutex mutex;
  std::map<Key, std::vector<std::unique_ptr<PixelBuffer>>> idle;
  size_t maxIdlePerSize = 8;
};

PixelBufferPool::PixelBufferPool() : state_(std::make_shared<State>()) {}

PixelBufferPool& PixelBufferPool::shared() {
  // Never destroyed: frames may come back to it during static destruction.
  static PixelBufferPool* pool = new PixelBufferPool();
  return *pool;
}

Result<Frame> PixelBufferPool::create(int width, int height, uint32_t pixelFormat) {
  const State::Key key{width, height, pixelFormat};
  std::unique_ptr<PixelBuffer> buffer;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->idle.find(key);
    if (it != state_->idle.end() && !it->second.empty()) {
      buffer = std::move(it->second.back());
      it->second.pop_back();
    }
  }
  if (!buffer) {
    auto allocated = PixelBufferFactory::allocate(width, height, pixelFormat);
    if (!allocated) return std::move(allocated).error();
    buffer = std::move(*allocated);
  }
  std::weak_ptr<State> weakState = state_;
  return Frame(buffer.release(), [weakState, key](PixelBuffer* released) {
    std::unique_ptr<PixelBuffer> owned(released);
    auto state = weakState.lock();
    if (!state) return;
    // A holder that forgot to unlock must not leave the next user with a locked buffer.
    while (owned->isLocked()) (void)owned->unlockBaseAddress(0);
    std::lock_guard lock(state->mutex);
    auto& idle = state->idle[key];
    if (idle.size() < state->maxIdlePerSize) idle.push_back(std::move(owned));
  });
}

size_t PixelBufferPool::idleCount() const {
  std::lock_guard lock(state_->mutex);
  size_t n = 0;
  for (const auto& [key, list] : state_->idle) n += list.size();
  return n;
}

void PixelBufferPool::setMaxIdlePerSize(size_t n) {
  std::lock_guard lock(state_->mutex);
  state_->maxIdlePerSize = n;
  for (auto& [key, list] : state_->idle)
    if (list.size() > n) list.resize(n);
}

void PixelBufferPool::drain() {
  std::lock_guard lock(state_->mutex);
  state_->idle.clear();
}

}  // namespace tamberlo::media
