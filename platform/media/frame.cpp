#include "platform/media/frame.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

size_t alignedBytesPerRow(int width) {
  const size_t row = static_cast<size_t>(width) * 4;
  return (row + 63) & ~static_cast<size_t>(63);
}

PixelBuffer::~PixelBuffer() {
  if (mapping_) munmap(mapping_, mappingSize_);
}

int PixelBuffer::lockBaseAddress(uint32_t flags) {
  if (!writable_ && !(flags & kLockReadOnly)) return -1;
  locks_.fetch_add(1);
  return 0;
}

int PixelBuffer::unlockBaseAddress(uint32_t) {
  int current = locks_.load();
  while (current > 0 && !locks_.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? 0 : -1;
}

uint8_t* PixelBuffer::baseAddress() const { return locks_.load() > 0 ? mapping_ : nullptr; }

// Allocates a sealed memfd buffer; the one place that builds writable buffers.
class PixelBufferFactory {
 public:
  static std::unique_ptr<PixelBuffer> allocate(int width, int height, uint32_t format, std::string* error) {
    if (width <= 0 || height <= 0 || format == 0) {
      setError(error, "invalid pixel buffer size or format");
      return nullptr;
    }
    const size_t bytesPerRow = alignedBytesPerRow(width);
    const size_t size = bytesPerRow * static_cast<size_t>(height);
    UniqueFd fd(memfd_create("tamberlo-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid()) {
      setError(error, errnoText("memfd_create"));
      return nullptr;
    }
    if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
      setError(error, errnoText("ftruncate"));
      return nullptr;
    }
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (mapping == MAP_FAILED) {
      setError(error, errnoText("mmap"));
      return nullptr;
    }
    // Sealed before anything else can see it: a peer that maps it can rely on its size, and no
    // peer can map it writable and scribble on a frame that other clients are shown. Our own
    // mapping, made above, stays writable for the pool. Without F_SEAL_FUTURE_WRITE (kernels
    // before 5.1) the buffer still works here, but peers refuse it.
    if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0 &&
        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
      setError(error, errnoText("F_ADD_SEALS"));
      munmap(mapping, size);
      return nullptr;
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

std::shared_ptr<PixelBuffer> PixelBuffer::importSealed(UniqueFd fd, int width, int height, size_t bytesPerRow,
                                                       uint32_t pixelFormat, std::string* error) {
  if (!fd.valid()) {
    setError(error, "no descriptor");
    return nullptr;
  }
  if (pixelFormat != kPixelFormat32BGRA) {
    setError(error, "pixel format is not BGRA");
    return nullptr;
  }
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
      bytesPerRow < static_cast<size_t>(width) * 4 || bytesPerRow > static_cast<size_t>(width) * 4 + 4096) {
    setError(error, "implausible buffer geometry");
    return nullptr;
  }
  const int seals = fcntl(fd.get(), F_GET_SEALS);
  if (seals < 0) {
    setError(error, "descriptor is not a memfd");
    return nullptr;
  }
  if ((static_cast<unsigned>(seals) & kRequiredSeals) != kRequiredSeals) {
    setError(error, "memfd is not sealed against shrinking and growing");
    return nullptr;
  }
  // A buffer that others could still write to would let one peer change what the others see.
  if ((static_cast<unsigned>(seals) & kWriteSeals) == 0) {
    setError(error, "memfd is not sealed against writing");
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    setError(error, "cannot read the buffer's size");
    return nullptr;
  }
  const size_t needed = bytesPerRow * static_cast<size_t>(height);
  if (static_cast<size_t>(st.st_size) < needed) {
    setError(error, "buffer is smaller than its rows");
    return nullptr;
  }
  void* mapping = mmap(nullptr, needed, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (mapping == MAP_FAILED) {
    setError(error, errnoText("mmap"));
    return nullptr;
  }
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

Frame createPixelBuffer(int width, int height, uint32_t pixelFormat, std::string* error) {
  return Frame(PixelBufferFactory::allocate(width, height, pixelFormat, error).release());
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

Frame PixelBufferPool::create(int width, int height, uint32_t pixelFormat, std::string* error) {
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
  if (!buffer) buffer = PixelBufferFactory::allocate(width, height, pixelFormat, error);
  if (!buffer) return nullptr;
  std::weak_ptr<State> weakState = state_;
  return Frame(buffer.release(), [weakState, key](PixelBuffer* released) {
    std::unique_ptr<PixelBuffer> owned(released);
    auto state = weakState.lock();
    if (!state) return;
    // A holder that forgot to unlock must not leave the next user with a locked buffer.
    while (owned->isLocked()) owned->unlockBaseAddress(0);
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
