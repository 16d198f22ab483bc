// The command-line tool's picture codecs, checked against ffmpeg's own PNG writer and reader.
#include "tools/tamberlo-camera/image_codec.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/extension/camera_test_support.h"

using namespace tamberlo;
using namespace tamberlo::tools;
using namespace tamberlo::testing;

namespace {

// Checks the PNG codec in both directions against ffmpeg: encodePNG's file is unpacked by ffmpeg,
// ffmpeg's files go through decodePNG, and both sides are compared as raw RGBA bytes. The tests
// exchange files in a TempFolder and start ffmpeg through the shell, so it must be on the PATH.
// Refusals go through readImageFile and are recognised by words in its error text. A file that
// cannot be opened comes back as an empty string, so the byte comparisons first assert equal
// sizes.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before ffmpeg
// or readImageFile opens the file.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Gives the four channels different patterns, so swapped channels or lost alpha change the bytes.
// Values wrap at 256: row 20 has green 20 * 13 = 260, stored as 4.
RgbaImage gradient(int width, int height) {
  RgbaImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &image.pixels[(size_t(y) * width + x) * 4];
      p[0] = uint8_t(x * 7);
      p[1] = uint8_t(y * 13);
      p[2] = uint8_t(x * y);
      p[3] = uint8_t(255 - x);
    }
  return image;
}

TEST(ImageCodec, PngWeWriteIsReadBackExactlyByFfmpeg) {
  TempFolder temp;
  // Unequal, odd sides expose swapped dimensions and wrong row lengths: 37 * 4 = 148 bytes a row,
  // 3108 in all.
  const RgbaImage image = gradient(37, 21);
  writeFile(temp.path() + "/ours.png", encodePNG(image));
  ASSERT_TRUE(run("ffmpeg -v error -y -i " + temp.path() + "/ours.png -f rawvideo -pix_fmt rgba " + temp.path() +
                  "/ours.rgba"));
  const std::string raw = readFile(temp.path() + "/ours.rgba");
  ASSERT_EQ(raw.size(), image.pixels.size());
  EXPECT_EQ(0, std::memcmp(raw.data(), image.pixels.data(), raw.size()));
}

TEST(ImageCodec, PngsFromFfmpegAreDecodedToTheSamePixels) {
  TempFolder temp;
  // With mixed prediction the encoder picks a filter per row, so every filter type is decoded.
  for (const char* format : {"rgb24", "rgba", "gray", "ya8"}) {
    SCOPED_TRACE(format);
    const std::string png = temp.path() + "/" + format + ".png";
    ASSERT_TRUE(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=96x54 -frames:v 1 -pred mixed -pix_fmt " + std::string(format) +
                    " " + png));
    // The reference comes from the finished PNG, not from the test source, so what ffmpeg lost in
    // converting to gray is lost on both sides.
    ASSERT_TRUE(run("ffmpeg -v error -y -i " + png + " -f rawvideo -pix_fmt rgba " + png + ".rgba"));
    std::string error;
    const auto image = decodePNG(readFile(png), &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width, 96);
    EXPECT_EQ(image->height, 54);
    const std::string expected = readFile(png + ".rgba");
    ASSERT_EQ(expected.size(), image->pixels.size());
    EXPECT_EQ(0, std::memcmp(expected.data(), image->pixels.data(), expected.size()));
  }
}

TEST(ImageCodec, UnreadablePicturesAreRefusedWithAReason) {
  TempFolder temp;
  ASSERT_TRUE(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=16x16 -frames:v 1 -pix_fmt pal8 " + temp.path() + "/pal.png"));
  ASSERT_TRUE(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=16x16 -frames:v 1 -pix_fmt rgb48be " + temp.path() + "/deep.png"));
  ASSERT_TRUE(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=16x16 -frames:v 1 -pred mixed -pix_fmt rgb24 " + temp.path() +
                  "/mixed.png"));
  const std::string good = encodePNG(gradient(8, 8));
  std::string interlaced = good;
  // Eight signature bytes, eight for the chunk's length and type, then byte 12 of the header data:
  // index 28. The checksum is left as it was, yet the reason expected below is the interlacing.
  interlaced[8 + 8 + 12] = 1;  // IHDR's interlace byte
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"not a picture", "hello", "not a PNG or PPM"},
      {"palette PNG", readFile(temp.path() + "/pal.png"), "no palettes"},
      {"16-bit PNG", readFile(temp.path() + "/deep.png"), "8-bit"},
      {"interlaced PNG", interlaced, "interlaced"},
      {"PNG cut in half", good.substr(0, good.size() / 2), "PNG"},
      {"PNG without its data", good.substr(0, 8 + 25), "truncated"},
      {"PPM with a 16-bit range", "P6\n2 2\n65535\n", "8-bit"},
      {"PPM cut short", "P6\n4 4\n255\nabc", "truncated"},
      {"PPM without a size", "P6\n#only a comment\n", "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temp.path() + "/case";
    // The name has no extension, so only the bytes can tell the reader which format it has.
    writeFile(path, c.bytes);
    std::string error;
    EXPECT_FALSE(readImageFile(path, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(readImageFile(temp.path() + "/missing.png", &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  // The counterpart to the refusals: a supported picture passes through the same function.
  EXPECT_TRUE(readImageFile(temp.path() + "/mixed.png", &error)) << error;
}

TEST(ImageCodec, PpmBinaryAndPlainAreRead) {
  std::string error;
  // The length 6 is needed because the second byte is zero and would end a plain C string there.
  const auto binary = decodePPM(std::string("P6\n# made by hand\n2 1\n255\n") + std::string("\xFF\x00\x10\x01\x02\x03", 6), &error);
  ASSERT_TRUE(binary) << error;
  EXPECT_EQ(binary->pixels, (std::vector<uint8_t>{255, 0, 16, 255, 1, 2, 3, 255}));
  const auto plain = decodePPM("P3 2 1 15\n15 0 0  0 15 5\n", &error);
  ASSERT_TRUE(plain) << error;
  // Samples are stretched from 0..15 to 0..255, so 5 becomes 5 * 255 / 15 = 85, and alpha is
  // filled with 255.
  EXPECT_EQ(plain->pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 85, 255}));
}

}  // namespace
