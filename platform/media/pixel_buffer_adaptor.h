// Appends pixel buffers with explicit presentation times to a movie writer's input.
//
// Threads: the thread that feeds the input. Ownership: the adaptor keeps its input alive; an
// appended frame is referenced (not copied) until the encoder has converted it, so the caller
// must not write into it afterwards (which a Frame never is once handed on).
// Failures: a refused frame comes back as a posix Error: code EAGAIN when the encoder is behind (a
// later frame may be taken), EINVAL for everything else; the message says which.
#pragma once

#include <memory>

#include "platform/base/error.h"

#include "platform/media/frame.h"
#include "platform/media/media_time.h"
#include "platform/media/movie_writer_input.h"

namespace tamberlo::media {

class PixelBufferAdaptor {
 public:
  // Source pixel-buffer attributes are not needed: any BGRA buffer is converted and scaled to the
  // input's output settings.
  explicit PixelBufferAdaptor(std::shared_ptr<MovieWriterInput> input) : input_(std::move(input)) {}

  // Success when the frame was accepted. Refused: no frame or not BGRA, the input is not ready
  // for more data, no session is open, or the time is invalid, earlier than the session start,
  // or not later than the previous frame's. Times are written exactly as given (minus the
  // session start), in the timescale of the first appended time. QuickTime's own players need
  // the movie's length to fit in 2^31 units of that timescale (35 minutes in microseconds, but
  // barely 2 seconds in nanoseconds); FFmpeg reads such files either way.
  Result<void> appendPixelBuffer(const Frame& buffer, const MediaTime& presentationTime);

  const std::shared_ptr<MovieWriterInput>& input() const { return input_; }

 private:
  std::shared_ptr<MovieWriterInput> input_;
};

}  // namespace tamberlo::media
