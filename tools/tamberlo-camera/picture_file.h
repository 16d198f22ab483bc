// Picture files in and out of camera frames, through Qt's image readers and writers (QtGui, no
// display needed): PNG of any depth and colour type, JPEG, WebP, GIF, TIFF, BMP, PPM and whatever
// else the installed Qt image plugins read, the same set the application imports.
// Failures: an Error whose words say what went wrong, for the tool's message; its code is 0, since
// no caller decides anything on it.
#pragma once

#include <string>

#include "platform/base/error.h"
#include "platform/media/frame.h"

namespace tamberlo::tools {

// A new 1280 × 720 frame showing the picture scaled to fit (smoothly, keeping its proportions),
// centred on black; transparent parts show black. A photo's orientation tag is applied. An error
// when the file cannot be opened or read as a picture.
Result<media::Frame> frameFromPictureFile(const std::string& path);

// Writes the frame's pixels to `path` in the format its name ends with (".jpg", ".webp", …),
// PNG when the name ends with none that Qt writes. The file appears complete or not at all (a
// temporary beside it is renamed into place). An error when it cannot be written.
Result<void> writeFrameToPictureFile(const media::Frame& frame, const std::string& path);

}  // namespace tamberlo::tools
