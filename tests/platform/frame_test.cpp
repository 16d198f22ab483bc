/*
 * Checks pixel buffers, taken from the shared pool or made singly, and the sample buffers that
 * describe them. A Frame is a counted handle, so every copy keeps the same memory in use, and the
 * pool may hand that memory out again once the last copy is gone. The owner draws between lock and
 * unlock, while whoever holds the descriptor can map it for reading and import it as a read-only
 * frame. The pool is one object for the whole process, so the test that counts idle buffers
 * empties it first.
 */
#include "platform/media/frame.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/media/sample_buffer.h"

using namespace tamberlo::media;
using tamberlo::Result;
using tamberlo::UniqueFd;

TEST(PixelBuffer, PoolBufferIsSealedWritableAndPadded) {
  Frame frame = PixelBufferPool::shared().create(1280, 720).value();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 1280);
  EXPECT_EQ(frame->height(), 720);
  EXPECT_EQ(frame->pixelFormat(), tamberlo::camera::kPixelFormatBGRA);
  EXPECT_GE(frame->bytesPerRow(), 4u * 1280);
  // At this width the least row, 4 × 1280 = 5120 bytes, is already 80 × 64, so the check above has
  // to allow equality.
  EXPECT_EQ(frame->bytesPerRow() % 64, 0u);
  const int seals = fcntl(frame->fileDescriptor(), F_GET_SEALS);
  EXPECT_TRUE(seals & F_SEAL_SHRINK);
  EXPECT_TRUE(seals & F_SEAL_GROW);
  // Shrinking would make a reader that has the old size mapped fault on the lost pages, which is
  // what the seal rules out.
  EXPECT_NE(ftruncate(frame->fileDescriptor(), 10), 0) << "a sealed buffer must refuse to shrink";
}

TEST(PixelBuffer, PeersCannotWriteIntoAPoolBuffer) {
  Frame frame = PixelBufferPool::shared().create(1280, 720).value();
  ASSERT_TRUE(frame);
  // What a camera client receives is the descriptor: it must not be able to write through it.
  void* writable = mmap(nullptr, frame->dataSize(), PROT_READ | PROT_WRITE, MAP_SHARED, frame->fileDescriptor(), 0);
  // Both refusals are what F_SEAL_FUTURE_WRITE gives: new writable shared mappings and write calls
  // fail, while a mapping made before the seal stays writable, which lets an owner go on drawing.
  EXPECT_EQ(writable, MAP_FAILED);
  if (writable != MAP_FAILED) munmap(writable, frame->dataSize());
  const char byte = 1;
  EXPECT_LT(pwrite(frame->fileDescriptor(), &byte, 1, 0), 0);
  // Mapped before the owner draws, and MAP_SHARED, so the bytes checked below can only have
  // arrived through the common memory.
  void* readable = mmap(nullptr, frame->dataSize(), PROT_READ, MAP_SHARED, frame->fileDescriptor(), 0);
  ASSERT_NE(readable, MAP_FAILED);
  // The owner still draws into it, and a peer's read-only mapping sees the very same memory.
  {
    PixelBufferLock lock(frame, kLockNone);
    ASSERT_TRUE(lock.ok());
    lock.data()[0] = 42;
    // The last byte as well as the first, so that the mapping is shown to cover the whole buffer.
    lock.data()[frame->dataSize() - 1] = 43;
  }
  EXPECT_EQ(static_cast<const uint8_t*>(readable)[0], 42);
  EXPECT_EQ(static_cast<const uint8_t*>(readable)[frame->dataSize() - 1], 43);
  munmap(readable, frame->dataSize());
}

TEST(PixelBuffer, BaseAddressOnlyWhileLocked) {
  Frame frame = createPixelBuffer(64, 4).value();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->baseAddress(), nullptr);
  ASSERT_TRUE(frame->lockBaseAddress(kLockNone));
  uint8_t* base = frame->baseAddress();
  ASSERT_NE(base, nullptr);
  base[0] = 7;
  EXPECT_TRUE(frame->unlockBaseAddress(kLockNone));
  EXPECT_EQ(frame->baseAddress(), nullptr);
  // The one lock was already paid back, so this unlock has no partner and must report an error
  // instead of upsetting the count.
  const Result<void> again = frame->unlockBaseAddress(kLockNone);
  EXPECT_FALSE(again) << "unlocking more often than locking is an error";
  EXPECT_FALSE(again.error().message.empty());
}

TEST(PixelBuffer, PoolReusesBufferOnlyAfterLastReference) {
  auto& pool = PixelBufferPool::shared();
  // Other tests use the same pool; without this the idle counts below would include their buffers.
  pool.drain();
  Frame first = pool.create(320, 180).value();
  ASSERT_TRUE(first);
  const uint64_t id = first->bufferID();
  Frame stillHeld = first;
  first.reset();
  EXPECT_EQ(pool.idleCount(), 0u) << "a buffer still referenced must not return to the pool";
  // The first buffer is still held through the copy, so the pool has to supply a different one.
  Frame other = pool.create(320, 180).value();
  EXPECT_NE(other->bufferID(), id);
  stillHeld.reset();
  EXPECT_EQ(pool.idleCount(), 1u);
  // The only idle buffer has the wanted size, so the pool must pick it and its ID comes back.
  Frame reused = pool.create(320, 180).value();
  EXPECT_EQ(reused->bufferID(), id);
  Frame otherSize = pool.create(640, 360).value();
  EXPECT_NE(otherSize->bufferID(), id);
}

TEST(PixelBuffer, ImportSharesMemoryReadOnly) {
  Frame frame = createPixelBuffer(1280, 720).value();
  ASSERT_TRUE(frame);
  {
    PixelBufferLock lock(frame, kLockNone);
    std::memset(lock.data(), 0xAB, frame->dataSize());
  }
  // The import takes over the descriptor it is given, hence the dup: the frame keeps its own.
  // Size, row length and format are passed along because a bare descriptor carries none of them.
  Result<Frame> made = PixelBuffer::importSealed(UniqueFd(dup(frame->fileDescriptor())), 1280, 720,
                                                 frame->bytesPerRow(), tamberlo::camera::kPixelFormatBGRA);
  ASSERT_TRUE(made) << made.error().message;
  const Frame imported = *made;
  EXPECT_FALSE(imported->isWritable());
  // Asking for a lock without kLockReadOnly means asking to write, which an imported frame
  // refuses.
  EXPECT_FALSE(imported->lockBaseAddress(kLockNone));
  PixelBufferLock lock(imported, kLockReadOnly);
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(lock.data()[frame->dataSize() - 1], 0xAB);
}

namespace {

// Makes a memfd of the given size with no seals yet, or returns -1 if the size cannot be set.
// Without MFD_ALLOW_SEALING the kernel would refuse the seals that the cases add later.
int unsealedMemfd(size_t size) {
  int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return -1;
  return fd;
}

}  // namespace

// Each case breaks one condition and keeps the others valid, so a refusal points at that
// condition. An import must be a memfd that can neither shrink nor be opened to new writers, and
// be large enough for its rows.
TEST(PixelBuffer, ImportRefusesWhatCouldFault) {
  const size_t row = 1280 * 4;
  struct Case {
    const char* name;
    int fd;
    int width, height;
    size_t bytesPerRow;
    uint32_t format;
  };
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[1]);
  // Properly sealed, but 100 rows are 512,000 bytes where 720 rows need 3,686,400.
  int sealedSmall = unsealedMemfd(row * 100);
  fcntl(sealedSmall, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE);
  int growOnly = unsealedMemfd(row * 720);
  fcntl(growOnly, F_ADD_SEALS, F_SEAL_GROW);
  int writable = unsealedMemfd(row * 720);
  fcntl(writable, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
  int good1 = unsealedMemfd(row * 720);
  fcntl(good1, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE);
  // Each case gives its descriptor away to a UniqueFd, so two cases cannot use the same number.
  int good2 = dup(good1);
  const Case cases[] = {
      {"not a memfd", pipeFds[0], 1280, 720, row, tamberlo::camera::kPixelFormatBGRA},
      {"unsealed", unsealedMemfd(row * 720), 1280, 720, row, tamberlo::camera::kPixelFormatBGRA},
      {"shrinkable", growOnly, 1280, 720, row, tamberlo::camera::kPixelFormatBGRA},
      {"writable by anyone who holds it", writable, 1280, 720, row, tamberlo::camera::kPixelFormatBGRA},
      {"smaller than its rows", sealedSmall, 1280, 720, row, tamberlo::camera::kPixelFormatBGRA},
      {"rows too short", good1, 1280, 720, row - 4, tamberlo::camera::kPixelFormatBGRA},
      {"not BGRA", good2, 1280, 720, row, 0x34323076},
      {"no descriptor", -1, 1280, 720, row, tamberlo::camera::kPixelFormatBGRA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Frame> imported =
        PixelBuffer::importSealed(UniqueFd(c.fd), c.width, c.height, c.bytesPerRow, c.format);
    ASSERT_FALSE(imported);
    EXPECT_FALSE(imported.error().message.empty());
  }
}

TEST(SampleBuffer, DescribesItsFrame) {
  Frame frame = createPixelBuffer(1280, 720).value();
  auto description = makeFormatDescriptionForImageBuffer(frame);
  ASSERT_TRUE(description);
  EXPECT_EQ(description->width, 1280);
  EXPECT_EQ(description->pixelFormat, tamberlo::camera::kPixelFormatBGRA);
  SampleTiming timing{MediaTime::make(1, 10), hostTimeNow(), MediaTime::invalid()};
  auto made = makeReadySampleBuffer(frame, *description, timing);
  ASSERT_TRUE(made);
  ASSERT_TRUE(*made);
  EXPECT_EQ((*made)->imageBuffer, frame);
  // The frame is 1280 × 720 and this description says 640 × 360, so the two must not be joined.
  auto mismatch = makeReadySampleBuffer(frame, *makeVideoFormatDescription(tamberlo::camera::kPixelFormatBGRA, 640, 360), timing);
  ASSERT_FALSE(mismatch);
  EXPECT_FALSE(mismatch.error().message.empty());
  EXPECT_FALSE(makeReadySampleBuffer(nullptr, *description, timing));
  EXPECT_FALSE(makeFormatDescriptionForImageBuffer(nullptr));
}
