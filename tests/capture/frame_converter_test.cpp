#include "platform/capture/frame_converter.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <fstream>

#include "tests/media/movie_fixtures.h"

namespace tamberlo::capture {
namespace {

struct Bgra {
  int b, g, r, a;
};

Bgra pixelAt(const media::Frame& frame, int x, int y) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const uint8_t* p = lock.data() + y * frame->bytesPerRow() + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// A YUYV picture of one colour (limited-range BT.601 values).
std::vector<uint8_t> yuyv(int width, int height, int bytesPerLine, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> data(bytesPerLine * height, 0);
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; x += 2) {
      uint8_t* p = &data[row * bytesPerLine + x * 2];
      p[0] = y, p[1] = u, p[2] = y, p[3] = v;
    }
  }
  return data;
}

TEST(FrameConverterTest, ConvertsAndScalesYuyvToBgra) {
  FrameConverter converter(1280, 720);
  // Red in BT.601 limited range: Y 81, U 90, V 240. Rows padded, as drivers often do.
  const auto data = yuyv(640, 480, 1344, 81, 90, 240);
  const Result<media::Frame> converted =
      converter.convert({V4L2_PIX_FMT_YUYV, 640, 480, 1344, data.data(), data.size()});
  ASSERT_TRUE(converted) << converted.error().message;
  const media::Frame& frame = *converted;
  EXPECT_EQ(frame->width(), 1280);
  EXPECT_EQ(frame->height(), 720);
  EXPECT_EQ(frame->pixelFormat(), camera::kPixelFormatBGRA);
  for (auto [x, y] : {std::pair{0, 0}, {640, 360}, {1279, 719}}) {
    const Bgra p = pixelAt(frame, x, y);
    EXPECT_GT(p.r, 230);
    EXPECT_LT(p.g, 25);
    EXPECT_LT(p.b, 25);
    EXPECT_EQ(p.a, 255);
  }
}

TEST(FrameConverterTest, DecodesMjpeg) {
  tamberlo::testing::TempFolder dir;
  const std::string jpeg = dir.file("blue.jpg");
  ASSERT_TRUE(tamberlo::testing::runCommand("ffmpeg -v error -f lavfi -i color=c=0x0000ff:s=640x360 -frames:v 1 -f mjpeg " +
                                            jpeg + " </dev/null"));
  std::ifstream in(jpeg, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  FrameConverter converter(1280, 720);
  const Result<media::Frame> converted = converter.convert(
      {V4L2_PIX_FMT_MJPEG, 640, 360, 0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(converted) << converted.error().message;
  const media::Frame& frame = *converted;
  EXPECT_EQ(frame->width(), 1280);
  const Bgra p = pixelAt(frame, 640, 360);
  EXPECT_GT(p.b, 230);
  EXPECT_LT(p.r, 25);
  EXPECT_LT(p.g, 25);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A camera's MJPEG picture at the frame's size, in each layout cameras send, keeps its colour and
// fills the frame; cut short, it gives no frame or a picture, never a fault.
TEST(FrameConverterTest, DecodesMjpegAtTheFrameSizeInEveryUsualLayout) {
  tamberlo::testing::TempFolder dir;
  struct Case {
    const char* layout;
    const char* colour;
    Bgra expected;
  } cases[] = {
      {"yuvj420p", "0xff8000", {0, 128, 255, 255}},
      {"yuvj422p", "0xff8000", {0, 128, 255, 255}},
      {"yuvj444p", "0x2040c0", {192, 64, 32, 255}},
      {"gray", "0x808080", {128, 128, 128, 255}},
  };
  FrameConverter converter(1280, 720);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string jpeg = dir.file(std::string(c.layout) + ".jpg");
    ASSERT_TRUE(tamberlo::testing::runCommand(std::string("ffmpeg -v error -f lavfi -i color=c=") + c.colour +
                                              ":s=1280x720 -frames:v 1 -pix_fmt " + c.layout + " -f mjpeg " + jpeg +
                                              " </dev/null"));
    const std::string bytes = readFile(jpeg);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const Result<media::Frame> converted = converter.convert({V4L2_PIX_FMT_MJPEG, 1280, 720, 0, data, bytes.size()});
    ASSERT_TRUE(converted) << converted.error().message;
    EXPECT_EQ((*converted)->width(), 1280);
    EXPECT_EQ((*converted)->height(), 720);
    for (auto [x, y] : {std::pair{0, 0}, {640, 360}, {1279, 719}}) {
      const Bgra p = pixelAt(*converted, x, y);
      EXPECT_NEAR(p.b, c.expected.b, 6) << x << "," << y;
      EXPECT_NEAR(p.g, c.expected.g, 6) << x << "," << y;
      EXPECT_NEAR(p.r, c.expected.r, 6) << x << "," << y;
      EXPECT_EQ(p.a, 255);
    }
    static_cast<void>(converter.convert({V4L2_PIX_FMT_MJPEG, 1280, 720, 0, data, bytes.size() / 3}));
  }
}

// Each target pixel is the average of the source pixels it covers; sizes that make no picture
// are refused.
TEST(FrameConverterTest, ScalesBgraPicturesByAveraging) {
  // 8 x 2: left half black, right half alternating white and black columns (grey on average).
  std::vector<uint32_t> source(8 * 2, 0xFF000000);
  for (int y = 0; y < 2; ++y)
    for (int x = 4; x < 8; x += 2) source[y * 8 + x] = 0xFFFFFFFF;
  std::vector<uint32_t> target(2, 0);
  const auto* src = reinterpret_cast<const uint8_t*>(source.data());
  auto* dst = reinterpret_cast<uint8_t*>(target.data());
  ASSERT_TRUE(scaleBgraPicture(src, 32, 8, 2, dst, 8, 2, 1));
  EXPECT_EQ(target[0] & 0xFF, 0u);
  EXPECT_NEAR(static_cast<int>(target[1] & 0xFF), 128, 2);
  EXPECT_EQ(target[1] >> 24, 0xFFu);
  EXPECT_FALSE(scaleBgraPicture(src, 32, 8, 2, dst, 8, 0, 1));
  EXPECT_FALSE(scaleBgraPicture(src, 16, 8, 2, dst, 8, 2, 1)) << "rows shorter than the picture";
  EXPECT_FALSE(scaleBgraPicture(nullptr, 32, 8, 2, dst, 8, 2, 1));
}

TEST(FrameConverterTest, BrokenPicturesGiveNoFrame) {
  FrameConverter converter(1280, 720);
  const auto whole = yuyv(640, 480, 1280, 128, 128, 128);
  const std::vector<uint8_t> noise(5000, 0x42);
  struct Case {
    const char* name;
    RawPicture picture;
  } cases[] = {
      {"YUYV cut short", {V4L2_PIX_FMT_YUYV, 640, 480, 1280, whole.data(), whole.size() / 2}},
      {"stride shorter than a row", {V4L2_PIX_FMT_YUYV, 640, 480, 100, whole.data(), whole.size()}},
      {"MJPEG that is noise", {V4L2_PIX_FMT_MJPEG, 640, 480, 0, noise.data(), noise.size()}},
      {"unknown format", {V4L2_PIX_FMT_H264, 640, 480, 0, noise.data(), noise.size()}},
      {"no data", {V4L2_PIX_FMT_YUYV, 640, 480, 1280, nullptr, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<media::Frame> converted = converter.convert(c.picture);
    ASSERT_FALSE(converted);
    EXPECT_FALSE(converted.error().message.empty());
  }
  // Still usable afterwards.
  EXPECT_TRUE(converter.convert({V4L2_PIX_FMT_YUYV, 640, 480, 1280, whole.data(), whole.size()}));
}

}  // namespace
}  // namespace tamberlo::capture
