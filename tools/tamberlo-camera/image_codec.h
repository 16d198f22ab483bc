// Pictures for the command-line tool: PNG writing, and PNG / PPM reading, without Qt.
// PNG reading takes 8-bit grey, grey+alpha, RGB and RGBA images without interlacing; PPM
// reading takes binary (P6) and plain (P3) files with a maximum value up to 255.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamberlo::tools {

// 8-bit RGBA pixels, rows of 4 × width bytes, top row first.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// A PNG file's bytes for the image (colour type RGBA, 8 bits).
std::string encodePNG(const RgbaImage& image);

// The image in a PNG's bytes; absent with a reason for anything it cannot read.
std::optional<RgbaImage> decodePNG(const std::string& bytes, std::string* error);
std::optional<RgbaImage> decodePPM(const std::string& bytes, std::string* error);
// Reads a file and decodes it by its content (PNG signature, else "P6"/"P3").
std::optional<RgbaImage> readImageFile(const std::string& path, std::string* error);

}  // namespace tamberlo::tools
