// One movie file opened for conversion: refused early when it cannot or may not be converted,
// then decoded picture by picture in presentation order. Internal to platform/media.
//
// The file is opened here, not by FFmpeg, without blocking (O_NONBLOCK) and checked to be a
// regular file on the descriptor itself, so a FIFO or a device is refused before anything reads
// from it, and a file swapped for one between a check and the open cannot slip through. FFmpeg
// reads through that descriptor.
//
// Threads: one thread at a time (the converter's worker). `cancelled`, when given, is read from
// that thread only, between and inside FFmpeg's reads; the flag must outlive the source.
// Ownership: pictures handed out by next() stay the source's and are valid until the next call.
// Failures: an Error in ErrorDomain::movie (a MovieProblem) with words for the person; a read
// interrupted by `cancelled` is MovieProblem::cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/base/unique_fd.h"
#include "platform/media/av_support.h"
#include "platform/media/movie_converter.h"

namespace tamberlo::media {

// Where the source's pixel (x, y) goes when its picture is shown upright: X = a·x + c·y and
// Y = b·x + d·y, then moved so the picture starts at (0, 0); y runs downwards. Each entry is −1,
// 0 or 1, so only quarter turns and mirrors are represented.
struct Orientation {
  int a = 1, b = 0, c = 0, d = 1;
  bool swapsSides() const { return a == 0; }
  bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
  // The clockwise turn shown, in degrees (0, 90, 180, 270), ignoring a mirror.
  int degrees() const;

  // From an FFmpeg display matrix (nine 16.16 and 2.30 fixed-point numbers), rounded to the
  // nearest quarter turn; identity for a matrix that is no rotation at all.
  static Orientation fromDisplayMatrix(const int32_t matrix[9]);
  // From the degrees of a "rotate" tag (clockwise), rounded to the nearest quarter turn.
  static Orientation fromClockwiseDegrees(double degrees);
};

class MovieSource {
 public:
  static Result<std::unique_ptr<MovieSource>> open(const std::string& path, const std::atomic<bool>* cancelled);
  ~MovieSource();
  MovieSource(const MovieSource&) = delete;
  MovieSource& operator=(const MovieSource&) = delete;

  const MovieFacts& facts() const { return facts_; }
  const Orientation& orientation() const { return orientation_; }

  // The next picture, or nullptr once every picture is out. A damaged picture in between is
  // skipped; an Error says that reading cannot go on (cancelled, or the file broke off).
  Result<const AVFrame*> next();
  // The picture's time from the movie's first picture, in nanoseconds (never earlier than the
  // picture before it).
  int64_t timeNanos(const AVFrame* picture) const;
  // How long the picture lasts, in nanoseconds, as the file says, else as its neighbours do.
  int64_t durationNanos(const AVFrame* picture) const;
  // The picture's pixel aspect (width over height of one pixel); 1 when unknown.
  AVRational pixelAspect(const AVFrame* picture) const;
  // Share of the file read so far, 0 to 1.
  double fractionRead() const;
  // Whether reading stopped before the end the file announces (a truncated file), as far as one
  // can tell once next() has returned nullptr. Words for it in `why`.
  bool endedEarly(std::string* why) const;

 private:
  struct IoContextDeleter {
    void operator()(AVIOContext* io) const;
  };
  MovieSource() = default;
  Result<void> openFile(const std::string& path);
  Result<void> openFormat();
  Result<void> chooseVideo();
  Result<void> openDecoder();
  void describe();
  static int readPacket(void* opaque, uint8_t* buffer, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);
  static int interrupt(void* opaque);
  bool isCancelled() const { return cancelled_ && cancelled_->load(); }
  Error cancelledError() const;

  const std::atomic<bool>* cancelled_ = nullptr;
  std::string name_;  // the file's name, for the words of errors
  UniqueFd fd_;
  int64_t fileSize_ = 0;
  int64_t position_ = 0;
  int readErrno_ = 0;
  bool recognised_ = false;  // its first bytes look like a movie container
  std::unique_ptr<AVIOContext, IoContextDeleter> io_;
  av::InputFormatPtr format_;  // after io_, so that it closes first
  av::CodecContextPtr codec_;
  av::PacketPtr packet_;
  av::AVFramePtr frame_;
  AVStream* stream_ = nullptr;
  MovieFacts facts_;
  Orientation orientation_;

  // decoding
  bool draining_ = false;
  bool readFailed_ = false;
  int readError_ = 0;
  bool havePts_ = false;
  int64_t firstPts_ = 0;
  int64_t lastPts_ = 0;
  int64_t lastDelta_ = 0;
  int64_t endNanos_ = 0;  // where the pictures so far end
};

}  // namespace tamberlo::media
