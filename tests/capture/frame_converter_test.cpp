/*
 * Checks that a raw camera picture, whether packed, planar or compressed, becomes a BGRA frame of
 * the converter's own size with its colours in place. The tests describe bytes they own in a
 * RawPicture, pass it to convert and read single pixels back through pixelAt; plain colours make
 * the expected values known without a reference image. Broken input must give an error with a
 * message and leave the converter usable. The MJPEG pictures are made by running ffmpeg, which
 * must therefore be installed.
 */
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

// The lock has to last while p is read; the returned values are copies and outlive it. Rows are
// stepped by bytesPerRow because they may be longer than width * 4.
Bgra pixelAt(const media::Frame& frame, int x, int y) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const uint8_t* p = lock.data() + y * frame->bytesPerRow() + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// A YUYV picture of one colour (limited-range BT.601 values).
std::vector<uint8_t> yuyv(int width, int height, int bytesPerLine, uint8_t y, uint8_t u, uint8_t v) {
  // Padding stays zero, which is not the picture's colour, so a converter that ignored
  // bytesPerLine would show wrong pixels.
  std::vector<uint8_t> data(bytesPerLine * height, 0);
  for (int row = 0; row < height; ++row) {
    // Two neighbouring pixels share the four bytes Y, U, Y, V, so the width must be even or the
    // last group would overrun its row.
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
  // The corners show that a 4:3 picture fills the 16:9 frame without bars at the edges.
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
  // ffmpeg listens for keys on standard input; /dev/null keeps it from taking the test's own
  // input.
  ASSERT_TRUE(tamberlo::testing::runCommand("ffmpeg -v error -f lavfi -i color=c=0x0000ff:s=640x360 -frames:v 1 -f mjpeg " +
                                            jpeg + " </dev/null"));
  std::ifstream in(jpeg, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  FrameConverter converter(1280, 720);
  // Compressed data has no rows, so bytesPerLine is 0 and the byte count alone bounds the picture.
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
  // The colour is written as RRGGBB but expected is in B, G, R, A order: 0xff8000 becomes {0, 128,
  // 255, 255}.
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
  // One converter takes all the layouts in turn, so whatever it keeps from one picture must not
  // spoil the next.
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
    // Whether a third of the file gives a frame is left open, so the result is dropped; what
    // counts is that the call returns.
    static_cast<void>(converter.convert({V4L2_PIX_FMT_MJPEG, 1280, 720, 0, data, bytes.size() / 3}));
  }
}

// Each target pixel is the average of the source pixels it covers; sizes that make no picture
// are refused.
TEST(FrameConverterTest, ScalesBgraPicturesByAveraging) {
  // 8 x 2: left half black, right half alternating white and black columns (grey on average).
  std::vector<uint32_t> source(8 * 2, 0xFF000000);
  // Columns 4 and 6 turn white while 5 and 7 stay black, so the right half averages (255 + 0 + 255
  // + 0) / 4 = 127.5. Picking single pixels would give 0 or 255 instead.
  for (int y = 0; y < 2; ++y)
    for (int x = 4; x < 8; x += 2) source[y * 8 + x] = 0xFFFFFFFF;
  std::vector<uint32_t> target(2, 0);
  const auto* src = reinterpret_cast<const uint8_t*>(source.data());
  auto* dst = reinterpret_cast<uint8_t*>(target.data());
  // Shrinking 8 x 2 to 2 x 1 makes each target pixel cover a 4 x 2 block. Strides are in bytes: 8
  // * 4 = 32 and 2 * 4 = 8.
  ASSERT_TRUE(scaleBgraPicture(src, 32, 8, 2, dst, 8, 2, 1));
  EXPECT_EQ(target[0] & 0xFF, 0u);
  EXPECT_NEAR(static_cast<int>(target[1] & 0xFF), 128, 2);
  EXPECT_EQ(target[1] >> 24, 0xFFu);
  // From here each call spoils one argument: a target width of 0, then a stride of 16 where a row
  // needs 32, then a null source.
  EXPECT_FALSE(scaleBgraPicture(src, 32, 8, 2, dst, 8, 0, 1));
  EXPECT_FALSE(scaleBgraPicture(src, 16, 8, 2, dst, 8, 2, 1)) << "rows shorter than the picture";
  EXPECT_FALSE(scaleBgraPicture(nullptr, 32, 8, 2, dst, 8, 2, 1));
}

TEST(FrameConverterTest, BrokenPicturesGiveNoFrame) {
  FrameConverter converter(1280, 720);
  // The whole picture has 1280 * 480 = 614400 bytes; half of that covers only 240 of the 480 rows.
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

// Left half red, right half blue (limited-range BT.601), in each YUV layout a camera sends, the
// planar ones also with each plane in memory of its own (as a PipeWire buffer may carry them):
// every layout must come out with the colours on their own sides.
TEST(FrameConverterTest, EveryYuvLayoutKeepsItsColoursInPlace) {
  // The colours meet at column 32, an even one, so no two pixels that share chroma have different
  // colours.
  constexpr int kW = 64, kH = 32;
  struct Yuv {
    uint8_t y, u, v;
  };
  const Yuv red{81, 90, 240}, blue{41, 240, 110};
  const auto at = [&](int x) { return x < kW / 2 ? red : blue; };
  // Planes: Y, then U and V (or interleaved UV) at half width; `rows` chroma rows.
  const auto planar = [&](int chromaRows, bool interleaved) {
    // Either arrangement needs the same number of bytes: for 16 chroma rows, 64 * 16 interleaved
    // or 32 * 16 * 2 in two planes, 1024 both times.
    std::vector<uint8_t> y(kW * kH), c(interleaved ? kW * chromaRows : kW / 2 * chromaRows * 2);
    for (int row = 0; row < kH; ++row)
      for (int x = 0; x < kW; ++x) y[row * kW + x] = at(x).y;
    for (int row = 0; row < chromaRows; ++row)
      for (int x = 0; x < kW / 2; ++x) {
        // Chroma column x stands for pixels 2x and 2x + 1, hence at(x * 2). Rows need no such
        // step, as the colours do not change downwards.
        if (interleaved) {
          c[row * kW + x * 2] = at(x * 2).u;
          c[row * kW + x * 2 + 1] = at(x * 2).v;
        } else {
          c[row * kW / 2 + x] = at(x * 2).u;
          // V starts after the whole U plane, at 32 * 16 = 512 for 16 chroma rows.
          c[kW / 2 * chromaRows + row * kW / 2 + x] = at(x * 2).v;
        }
      }
    return std::make_pair(y, c);
  };
  std::vector<uint8_t> packedYuyv(kW * kH * 2), packedUyvy(kW * kH * 2);
  for (int row = 0; row < kH; ++row)
    for (int x = 0; x < kW; x += 2) {
      const Yuv c = at(x);
      uint8_t* p = &packedYuyv[(row * kW + x) * 2];
      p[0] = c.y, p[1] = c.u, p[2] = c.y, p[3] = c.v;
      uint8_t* q = &packedUyvy[(row * kW + x) * 2];
      q[0] = c.u, q[1] = c.y, q[2] = c.v, q[3] = c.y;
    }
  const auto [nv12Y, nv12UV] = planar(kH / 2, true);
  const auto [i420Y, i420UV] = planar(kH / 2, false);
  std::vector<uint8_t> nv12(nv12Y), i420(i420Y);
  // In the single-buffer form chroma follows luma directly, so the converter must work out that it
  // begins at 64 * 32 = 2048.
  nv12.insert(nv12.end(), nv12UV.begin(), nv12UV.end());
  i420.insert(i420.end(), i420UV.begin(), i420UV.end());

  struct Case {
    const char* what;
    RawPicture picture;
  };
  // data and size cover the Y plane alone here, so chroma must be taken from laterPlanes and not
  // from beyond the end of Y.
  RawPicture nv12Apart{V4L2_PIX_FMT_NV12, kW, kH, kW, nv12Y.data(), nv12Y.size()};
  nv12Apart.laterPlanes[0] = {nv12UV.data(), kW, nv12UV.size()};
  RawPicture i420Apart{V4L2_PIX_FMT_YUV420, kW, kH, kW, i420Y.data(), i420Y.size()};
  const size_t chroma = kW / 2 * kH / 2;
  i420Apart.laterPlanes[0] = {i420UV.data(), kW / 2, chroma};
  i420Apart.laterPlanes[1] = {i420UV.data() + chroma, kW / 2, chroma};
  const Case cases[] = {
      {"YUYV", {V4L2_PIX_FMT_YUYV, kW, kH, kW * 2, packedYuyv.data(), packedYuyv.size()}},
      {"UYVY", {V4L2_PIX_FMT_UYVY, kW, kH, kW * 2, packedUyvy.data(), packedUyvy.size()}},
      {"NV12", {V4L2_PIX_FMT_NV12, kW, kH, kW, nv12.data(), nv12.size()}},
      {"I420", {V4L2_PIX_FMT_YUV420, kW, kH, kW, i420.data(), i420.size()}},
      {"NV12, planes apart", nv12Apart},
      {"I420, planes apart", i420Apart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The frame has the picture's own size, so a wrong colour points to the layout and not to
    // scaling.
    FrameConverter converter(kW, kH);
    Result<media::Frame> frame = converter.convert(c.picture);
    ASSERT_TRUE(frame) << frame.error().message;
    // Columns 8 and 56 lie well away from column 32, where smoothed chroma could blend the two
    // colours.
    const Bgra left = pixelAt(*frame, 8, kH / 2), right = pixelAt(*frame, kW - 8, kH / 2);
    EXPECT_NEAR(left.r, 255, 12);
    EXPECT_NEAR(left.g, 0, 12);
    EXPECT_NEAR(left.b, 0, 12);
    EXPECT_NEAR(right.r, 0, 12);
    EXPECT_NEAR(right.g, 0, 12);
    EXPECT_NEAR(right.b, 255, 12);
    EXPECT_EQ(left.a, 255);
  }
  // A plane too short for its rows is refused, not read past.
  RawPicture shortPlane = i420Apart;
  // 256 bytes hold 8 of the 16 chroma rows. Y and U stay complete, so the size check has to reach
  // the last plane.
  shortPlane.laterPlanes[1].size = chroma / 2;
  FrameConverter converter(kW, kH);
  EXPECT_FALSE(converter.convert(shortPlane));
}

}  // namespace
}  // namespace tamberlo::capture
