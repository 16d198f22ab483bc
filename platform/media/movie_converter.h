// Turns any movie FFmpeg reads into a loop movie of the kind the loop recorder writes, so the
// looping player treats it as a recorded loop: one H.264 track of 1280 × 720 at 30 frames a
// second in a QuickTime movie, written by MovieWriter with the recorder's settings (8 Mbit/s,
// microsecond timescale, movie time zero at the first frame, the last frame lasting 1/30 s). The
// source's pictures are turned upright (its display matrix, or an old "rotate" tag), given their
// pixel aspect, and fitted on black: scaled as large as it goes with all of it inside the frame,
// and centred, as the frame renderer fits a card's picture. The frame rate
// becomes 30 by showing, at each 1/30 s, the picture that is on screen then. Sound is left out.
// The poster is the movie's first frame, as a recording's is.
//
// Jobs run one after another on one worker thread ("tamberlo.conv") at a low priority: the
// background queue's nice 10, and SCHED_BATCH, so the scheduler never lets it preempt the
// camera's threads to finish a time slice; the movie writer's encoder thread, started from the
// worker, inherits both. Each job writes a hidden temporary file beside the
// destination and renames it into place only when the movie is complete and on disk. A job that
// fails or is cancelled removes its temporary file before its completion runs, so nothing is
// left, also on a full disk. An existing file at the destination is never replaced.
//
// Threads: every method may be called from any thread. Progress and completions are handed to
// the `post` function given at construction (the application posts them to the Qt main thread;
// without one they run on the worker); a job's completion comes after its last progress call.
// Destruction cancels every job and waits for the worker to clean up (at most one frame's work,
// a few tens of milliseconds); no callback is posted once it has begun, and any job still queued
// gets no completion.
// Ownership: the converter owns its jobs; callbacks are copied into them and released after the
// completion has been posted.
// Failures: the completion gets an Error. A file refused as a movie, and a cancelled job, have
// ErrorDomain::movie with a MovieProblem as code (movieProblemOf tells which) and words for the
// person ("it is not a movie file"). A failure to write the loop keeps its own domain: posix
// ENOSPC or EDQUOT for a full disk or quota, the FFmpeg code otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/media/frame.h"

namespace tamberlo::dispatch {
class DispatchQueue;
}

namespace tamberlo::media {

// Why a file was not made into a loop: the code of an Error in ErrorDomain::movie.
enum class MovieProblem : int {
  notAFile = 1,     // missing, unreadable, or not a regular file (a FIFO, a device, a folder)
  notAMovie,        // FFmpeg does not read it as a movie, or it holds a single picture
  noVideo,          // a movie without a video track (sound only)
  noDecoder,        // its video is in a format this FFmpeg cannot decode
  damaged,          // truncated or corrupt: it cannot be read to its end
  fileTooLarge,     // more than kMaxMovieFileBytes
  tooLong,          // longer than kMaxMovieSeconds
  pictureTooLarge,  // wider or taller than kMaxMovieSide
  cancelled,        // the job was cancelled (or the converter went away)
};

inline constexpr int64_t kMaxMovieFileBytes = int64_t{4} << 30;  // 4 GB
inline constexpr double kMaxMovieSeconds = 30 * 60;
inline constexpr int kMaxMovieSide = 8192;

// An Error in ErrorDomain::movie.
Error movieError(MovieProblem problem, std::string words);
// The problem an Error names, when it is one of ErrorDomain::movie.
std::optional<MovieProblem> movieProblemOf(const Error& error);
// A stable name for logs and for the D-Bus layer's reason ("not-a-movie", "too-long", ...).
const char* movieProblemName(MovieProblem problem);

// What a movie file holds, as far as its headers tell (no picture is decoded to learn it).
struct MovieFacts {
  std::string container;  // FFmpeg's name for it ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm")
  std::string codec;      // of the video track ("h264", "hevc")
  int width = 0;          // coded size of the pictures
  int height = 0;
  int displayWidth = 0;   // upright, with the pixel aspect applied
  int displayHeight = 0;
  int rotation = 0;       // clockwise quarter turns shown, in degrees: 0, 90, 180 or 270
  double seconds = 0;     // 0 when the file does not say
  double framesPerSecond = 0;  // 0 when the file does not say
  bool hasSound = false;
};

// A finished conversion.
struct ConvertedMovie {
  std::string movie;     // the destination, now holding the loop
  Frame poster;          // the loop's first frame, 1280 × 720 BGRA
  bool hadSound = false; // the source had sound, which the loop leaves out
  int64_t frames = 0;    // frames written (30 a second of the source's length)
  double seconds = 0;    // the loop's length
  MovieFacts source;
};

class MovieConverter {
 public:
  using JobID = uint64_t;
  // Fraction of the source converted so far, 0 to 1, rising; called at most once per percent.
  using ProgressHandler = std::function<void(double fraction)>;
  using Completion = std::function<void(Result<ConvertedMovie> outcome)>;
  // Hands a callback to the thread that should run it.
  using Post = std::function<void(std::function<void()>)>;

  explicit MovieConverter(Post post = {});
  ~MovieConverter();
  MovieConverter(const MovieConverter&) = delete;
  MovieConverter& operator=(const MovieConverter&) = delete;

  // Queues a job and returns at once. `destination` must name a new file in an existing folder.
  // The completion comes once, with the converted movie or the Error (none once the converter
  // is being destroyed).
  JobID convert(std::string source, std::string destination, ProgressHandler progress, Completion completion);
  // Ends the job as soon as possible: a queued one is dropped at once, a running one stops within
  // a frame. Its completion then gets MovieProblem::cancelled (unless it had already finished).
  // An unknown or finished id is ignored. Never waits.
  void cancel(JobID id);
  void cancelAll();

  // Whether the file may be converted and what it holds, from its headers only (cheap, but it
  // reads the file: not for the main thread). Refuses as convert would, except for damage that
  // only decoding finds.
  static Result<MovieFacts> examine(const std::string& source);

 private:
  struct Job;
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Job>& job);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<dispatch::DispatchQueue> worker_;
};

}  // namespace tamberlo::media
