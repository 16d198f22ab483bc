/*
 * Converts between RGBA pixels in memory and the bytes of PNG and PPM files, using zlib for PNG
 * compression. Each decoder checks the header and the pixel limit before it allocates the image,
 * then expands every source pixel to four bytes. Failures go through one helper that stores a
 * reason, if the caller gave a place for it, and returns an empty result. The file reader picks a
 * decoder from the first bytes and puts the path in front of the decoder's reason.
 */
#include "tools/tamberlo-camera/image_codec.h"

#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tamberlo::tools {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Refuses pictures whose pixels alone would take more than about 256 MB.
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

// Writes the most significant byte first, as PNG requires: 258 becomes 00 00 01 02.
void put32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t get32(const unsigned char* p) {
  // Each byte is widened to 32 unsigned bits before the shift; a byte of 0x80 or more shifted by
  // 24 as a plain int would reach the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The length field counts the data only, while the checksum covers the type and the data, so those
// two are joined first and the checksum is taken over the result.
void putChunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::optional<RgbaImage> fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return std::nullopt;
}

// Picks whichever of left, above and upper left is closest to a + b - c. With 10, 20 and 15 the
// estimate is 15, so c is returned. Ties must go to a, then b, or rows decode differently from how
// they were encoded.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::string encodePNG(const RgbaImage& image) {
  std::string raw;
  // Each raw row is one filter byte followed by four bytes per pixel, so a 2 × 2 image gives 18
  // bytes before compression.
  const size_t rowBytes = static_cast<size_t>(image.width) * 4;
  raw.reserve((rowBytes + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);  // filter: none
    raw.append(reinterpret_cast<const char*>(image.pixels.data() + y * rowBytes), rowBytes);
  }
  // Holds the worst-case capacity going into compress2 and the real length coming out, which the
  // resize below trims to.
  uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string compressed(compressedSize, '\0');
  compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), Z_BEST_SPEED);
  compressed.resize(compressedSize);

  std::string out(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
  std::string header;
  put32(header, static_cast<uint32_t>(image.width));
  put32(header, static_cast<uint32_t>(image.height));
  // The explicit length is needed because the literal contains zero bytes, and a string built
  // without it would end at the first one.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace
  putChunk(out, "IHDR", header);
  putChunk(out, "IDAT", compressed);
  putChunk(out, "IEND", "");
  return out;
}

// Walks the chunks once to take the header and collect the compressed data, then inflates
// everything in one go and undoes the row filters from top to bottom.
std::optional<RgbaImage> decodePNG(const std::string& bytes, std::string* error) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 8 || std::memcmp(data, kSignature, 8) != 0) return fail(error, "not a PNG file");
  size_t offset = 8;
  uint32_t width = 0, height = 0;
  int colourType = -1;
  std::string idat;
  bool ended = false;
  while (!ended) {
    // Twelve bytes are the smallest chunk: length, type and checksum. The offset never passes the
    // end of the data, so this subtraction cannot wrap.
    if (bytes.size() - offset < 12) return fail(error, "PNG file is truncated");
    const uint32_t length = get32(data + offset);
    const std::string type(reinterpret_cast<const char*>(data + offset + 4), 4);
    // Compared by subtracting from what is left, since adding a huge length to the offset could
    // wrap.
    if (length > bytes.size() - offset - 12) return fail(error, "PNG chunk runs past the end of the file");
    const unsigned char* body = data + offset + 8;
    if (type == "IHDR") {
      if (length != 13) return fail(error, "PNG header has the wrong size");
      width = get32(body);
      height = get32(body + 4);
      if (body[8] != 8) return fail(error, "only 8-bit PNG images are supported");
      colourType = body[9];
      if (colourType != 0 && colourType != 2 && colourType != 4 && colourType != 6)
        return fail(error, "only grey, RGB and RGBA PNG images are supported (no palettes)");
      if (body[10] != 0 || body[11] != 0) return fail(error, "unknown PNG compression or filter method");
      if (body[12] != 0) return fail(error, "interlaced PNG images are not supported");
    } else if (type == "IDAT") {
      // The compressed stream may be split over several chunks at arbitrary points, so the pieces
      // are joined before inflating.
      idat.append(reinterpret_cast<const char*>(body), length);
    } else if (type == "IEND") {
      ended = true;
    } else if (std::isupper(static_cast<unsigned char>(type[0])) && colourType < 0) {
      // An upper-case first letter marks a chunk that decoders must understand. Before the header
      // it is refused; after it, other chunk types are skipped.
      return fail(error, "PNG file does not start with a header");
    }
    offset += 12 + length;
  }
  if (colourType < 0 || width == 0 || height == 0) return fail(error, "PNG file has no image header");
  // The product is taken in 64 bits and tested before the buffers below are sized from it.
  if (uint64_t{width} * height > kMaxPixels) return fail(error, "PNG image is too large");
  const int channels = colourType == 0 ? 1 : colourType == 2 ? 3 : colourType == 4 ? 2 : 4;
  // Samples are one byte each, so the channel count is also the distance to the left neighbour in
  // the filters: an RGB image 3 pixels wide has a stride of 9, and 10 raw bytes per row.
  const size_t stride = size_t{width} * channels;
  std::string raw((stride + 1) * height, '\0');
  uLongf rawSize = static_cast<uLongf>(raw.size());
  // The output must fill the buffer exactly; data that inflates to fewer or more bytes than the
  // header promises is refused.
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize, reinterpret_cast<const Bytef*>(idat.data()),
                 static_cast<uLong>(idat.size())) != Z_OK ||
      rawSize != raw.size())
    return fail(error, "PNG image data is damaged");

  // The row above the first one counts as all zeros, which this initial value supplies.
  std::vector<uint8_t> current(stride), previous(stride, 0);
  RgbaImage image{static_cast<int>(width), static_cast<int>(height), std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    const auto* line = reinterpret_cast<const uint8_t*>(raw.data() + y * (stride + 1));
    const int filter = line[0];
    for (size_t x = 0; x < stride; ++x) {
      // The neighbours are the same channel of the pixel to the left, above and upper left,
      // already unfiltered. In the first pixel of a row the two left ones are 0.
      const int a = x >= static_cast<size_t>(channels) ? current[x - channels] : 0;
      const int b = previous[x];
      const int c = x >= static_cast<size_t>(channels) ? previous[x - channels] : 0;
      int predictor;
      switch (filter) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: predictor = paeth(a, b, c); break;
        default: return fail(error, "PNG row has an unknown filter");
      }
      // The sum wraps at 256 by design: 200 plus a predictor of 100 gives 44.
      current[x] = static_cast<uint8_t>(line[1 + x] + predictor);
    }
    uint8_t* out = image.pixels.data() + size_t{y} * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = current.data() + size_t{x} * channels;
      const bool grey = channels <= 2;
      out[x * 4 + 0] = p[0];
      out[x * 4 + 1] = grey ? p[0] : p[1];
      out[x * 4 + 2] = grey ? p[0] : p[2];
      out[x * 4 + 3] = channels == 2 ? p[1] : channels == 4 ? p[3] : 255;
    }
    // The finished row becomes the one above; the old buffer is reused and fully overwritten by
    // the next row.
    previous.swap(current);
  }
  return image;
}

std::optional<RgbaImage> decodePPM(const std::string& bytes, std::string* error) {
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '6' && bytes[1] != '3')) return fail(error, "not a PPM file");
  const bool plain = bytes[1] == '3';
  size_t pos = 2;
  // Skips whitespace and # comments, then reads digits and leaves the position on the byte after
  // them. It stops taking digits once the value reaches a million, so a long run of digits cannot
  // overflow.
  auto readNumber = [&](long* value) {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    if (pos >= bytes.size() || !std::isdigit(static_cast<unsigned char>(bytes[pos]))) return false;
    long v = 0;
    while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos])) && v < 1000000)
      v = v * 10 + (bytes[pos++] - '0');
    *value = v;
    return true;
  };
  long width, height, maxValue;
  if (!readNumber(&width) || !readNumber(&height) || !readNumber(&maxValue)) return fail(error, "PPM header is damaged");
  if (width <= 0 || height <= 0 || maxValue <= 0 || maxValue > 255) return fail(error, "only 8-bit PPM images are supported");
  if (uint64_t(width) * uint64_t(height) > kMaxPixels) return fail(error, "PPM image is too large");
  RgbaImage image{static_cast<int>(width), static_cast<int>(height), std::vector<uint8_t>(size_t(width) * height * 4)};
  const size_t samples = size_t(width) * height * 3;
  if (!plain) {
    // Exactly one byte is skipped, because pixel bytes that follow may themselves look like
    // whitespace.
    ++pos;  // the single whitespace after the maximum value
    if (bytes.size() < pos || bytes.size() - pos < samples) return fail(error, "PPM file is truncated");
  }
  for (size_t i = 0; i < samples; ++i) {
    long sample;
    if (plain) {
      if (!readNumber(&sample)) return fail(error, "PPM file is truncated");
    } else {
      sample = static_cast<unsigned char>(bytes[pos + i]);
    }
    // Samples are clamped to the maximum and scaled to 0–255: 50 of 100 becomes 127. Sample 7 is
    // the green of pixel 2 and lands at index 9, as the output has four bytes per pixel.
    image.pixels[(i / 3) * 4 + (i % 3)] = static_cast<uint8_t>(std::min<long>(sample, maxValue) * 255 / maxValue);
    if (i % 3 == 2) image.pixels[(i / 3) * 4 + 3] = 255;
  }
  return image;
}

std::optional<RgbaImage> readImageFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail(error, "cannot open " + path);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string reason;
  std::optional<RgbaImage> image;
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0) image = decodePNG(bytes, &reason);
  else if (bytes.size() >= 2 && bytes[0] == 'P') image = decodePPM(bytes, &reason);
  else reason = "not a PNG or PPM picture";
  if (!image) return fail(error, "cannot read " + path + ": " + reason);
  return image;
}

}  // namespace tamberlo::tools
