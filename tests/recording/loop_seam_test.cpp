// The loop's frame rules on their own: roles, spacing, the head/tail pairing, frame copies.
#include "app/recording/loop_seam.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/recording/pixel_buffer_copy.h"

using namespace tamberlo;
using recording::FrameRole;
using recording::SeamBlend;

namespace {

// Equal counts give k = round(15 × i / 15) = i, so head index k − 1 equals tail index i − 1.
TEST(LoopSeam, FifteenHeadAndFifteenTailFramesPairEachTailFrameWithTheHeadFrameBefore) {
  const std::vector<SeamBlend> blends = recording::seamBlends(15, 15);
  // Stops the test here, since the loop below would index past the end of a shorter vector.
  ASSERT_EQ(blends.size(), 15u);
  for (int i = 1; i <= 15; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blends[i - 1].tailIndex, i - 1);
    EXPECT_EQ(blends[i - 1].headIndex, i - 1);
    EXPECT_DOUBLE_EQ(blends[i - 1].mix, i / 15.0);
  }
  EXPECT_EQ(blends.back().mix, 1.0) << "the movie ends on the last head frame itself";
  EXPECT_EQ(blends.back().headIndex, 14);
}

TEST(LoopSeam, TwentyTailFramesWalkThroughTenHeadFramesRoundingHalvesAway) {
  const std::vector<SeamBlend> blends = recording::seamBlends(10, 20);
  ASSERT_EQ(blends.size(), 20u);
  // Here k = round(i / 2). At i = 5 that is round(2.5) = 3, so head frame 2; rounding halves to
  // even would give 2 and head frame 1.
  const int expectedHeads[20] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9};
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blends[i - 1].tailIndex, i - 1);
    EXPECT_EQ(blends[i - 1].headIndex, expectedHeads[i - 1]);
    EXPECT_DOUBLE_EQ(blends[i - 1].mix, i / 20.0);
  }
}

TEST(LoopSeam, HeadIndexStaysWithinTheHead) {
  // More head than tail: k = round(20 × 1 / 3) = 7, so the first tail frame meets head frame 6.
  const std::vector<SeamBlend> blends = recording::seamBlends(20, 3);
  ASSERT_EQ(blends.size(), 3u);
  EXPECT_EQ(blends[0], (SeamBlend{0, 6, 1.0 / 3}));
  EXPECT_EQ(blends[1].headIndex, 12);
  EXPECT_EQ(blends[2], (SeamBlend{2, 19, 1.0}));
  // One head frame: every tail frame meets it (k − 1 is raised to 0).
  for (const SeamBlend& blend : recording::seamBlends(1, 4)) EXPECT_EQ(blend.headIndex, 0);
}

TEST(LoopSeam, NoTailOrNoHeadMeansNoBlends) {
  EXPECT_TRUE(recording::seamBlends(15, 0).empty()) << "the movie ends with its last middle frame";
  // Without a head there is no frame to raise k − 1 to, so the tail yields nothing instead of
  // pointing at index 0.
  EXPECT_TRUE(recording::seamBlends(0, 15).empty());
}

TEST(LoopSeam, FrameRolesByElapsedTime) {
  struct Case {
    double elapsed;
    double length;
    FrameRole role;
  };
  // A boundary belongs to the later role: with length 10, 0.5 is already middle, 9.5 tail and 10.0
  // end. Halves are exact in binary, so these rows hit the limits themselves.
  const Case cases[] = {
      {0.0, 10, FrameRole::head},    {0.499, 10, FrameRole::head},  {0.5, 10, FrameRole::middle},
      {9.49, 10, FrameRole::middle}, {9.5, 10, FrameRole::tail},    {9.99, 10, FrameRole::tail},
      {10.0, 10, FrameRole::end},    {12.0, 10, FrameRole::end},
      // A one-second loop has no middle: the tail begins where the head ends.
      {0.4, 1, FrameRole::head},     {0.5, 1, FrameRole::tail},     {1.0, 1, FrameRole::end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "elapsed " << c.elapsed << " of " << c.length);
    EXPECT_EQ(recording::frameRole(c.elapsed, c.length), c.role);
  }
}

TEST(LoopSeam, AtMostOneFrameEveryThirtyMillisecondsIsKept) {
  EXPECT_TRUE(recording::keepsFrame(std::nullopt)) << "the first frame";
  EXPECT_TRUE(recording::keepsFrame(1.0 / 30)) << "a 30 fps camera loses nothing";
  // This value and the 0.03 below are neighbouring doubles, so the pair pins the limit to the last
  // bit and shows that it is inclusive.
  EXPECT_TRUE(recording::keepsFrame(0.030000000000000002));
  EXPECT_FALSE(recording::keepsFrame(0.03)) << "just under 0.9 / 30";
  EXPECT_FALSE(recording::keepsFrame(0.020));
  EXPECT_FALSE(recording::keepsFrame(1.0 / 60));
  // The gap counts from the last kept frame: 0.020 is dropped, then 0.040 passes. Counted from the
  // previous arrival it would stay at 0.020 and nothing more would be kept.
  EXPECT_TRUE(recording::keepsFrame(0.040)) << "20 ms frames: every second one is kept";
}

TEST(PixelBufferCopy, CopiesEveryRowOfTheFrameIntoANewBuffer) {
  // An unpooled source with its own row padding, filled with a row-dependent pattern.
  media::Frame source = media::createPixelBuffer(64, 8).value();
  ASSERT_TRUE(source);
  {
    media::PixelBufferLock lock(source, media::kLockNone);
    ASSERT_TRUE(lock.ok());
    // Rows hold 1, 11, up to 71: never zero and all different, so a row left blank, repeated or
    // shifted in the copy shows up.
    for (int row = 0; row < 8; ++row) std::memset(lock.data() + row * source->bytesPerRow(), row * 10 + 1, source->bytesPerRow());
  }
  media::Frame copy = recording::copyPixelBuffer(source);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, source);
  EXPECT_EQ(copy->width(), 64);
  EXPECT_EQ(copy->height(), 8);
  EXPECT_EQ(copy->pixelFormat(), camera::kPixelFormatBGRA);
  media::PixelBufferLock lock(copy, media::kLockReadOnly);
  ASSERT_TRUE(lock.ok());
  for (int row = 0; row < 8; ++row) {
    SCOPED_TRACE(row);
    // Steps by the copy's own row stride, which need not equal the source's.
    const uint8_t* line = lock.data() + row * copy->bytesPerRow();
    EXPECT_EQ(line[0], row * 10 + 1);
    // Byte 255 is the last of 64 four-byte pixels, so a row copied short fails here; padding
    // beyond it is not compared.
    EXPECT_EQ(line[64 * 4 - 1], row * 10 + 1);
  }
  EXPECT_FALSE(recording::copyPixelBuffer(nullptr));
}

}  // namespace
