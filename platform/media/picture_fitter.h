// Makes a decoded movie picture into a frame: turned upright, scaled with its pixel aspect to fit
// inside the frame, centred on black. The fit is the frame renderer's for a card's picture: the
// smaller of the two scale factors (frame width ÷ picture width, frame height ÷ picture height),
// so the whole picture shows and bars fill the rest. Internal to platform/media.
//
// Threads: one thread at a time; it keeps a scaler and a scratch picture between calls.
// Ownership: every frame comes fresh from PixelBufferPool::shared() and is the caller's.
// Failures: an Error (ffmpeg domain) when the picture cannot be scaled or no buffer can be had.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/error.h"
#include "platform/media/av_support.h"
#include "platform/media/frame.h"
#include "platform/media/movie_source.h"

namespace tamberlo::media {

class PictureFitter {
 public:
  // Where a picture shown at displayWidth × displayHeight lands in a frame, in whole pixels.
  struct Placement {
    int x = 0, y = 0, width = 0, height = 0;
  };
  static Placement place(double displayWidth, double displayHeight, int frameWidth, int frameHeight);

  PictureFitter(int frameWidth, int frameHeight) : frameWidth_(frameWidth), frameHeight_(frameHeight) {}

  Result<Frame> fit(const AVFrame* picture, AVRational pixelAspect, const Orientation& orientation);

 private:
  Result<void> scale(const AVFrame* picture, int width, int height, uint8_t* target, int stride);
  static void fillBlack(uint8_t* pixels, size_t stride, int frameWidth, int frameHeight, const Placement& at);

  int frameWidth_;
  int frameHeight_;
  av::Scaler scaler_;
  std::vector<uint32_t> unturned_;  // the scaled picture before it is turned upright
};

}  // namespace tamberlo::media
