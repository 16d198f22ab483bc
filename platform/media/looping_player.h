// Plays one movie muted and looping for ever, and gives out its pictures as BGRA Frames of a fixed
// size at the moment they are due: the caller turns a host time into the movie's item time, asks
// whether a new picture is due by then and takes it.
//
// A worker thread demuxes and decodes the video track a few pictures ahead of the clock, scales
// each one into a pooled Frame and puts it into a BoundedBuffer of kFramesAhead (waiting there
// while the buffer is full), and at the end of the file seeks back to the start, so the next
// copy follows without a gap. A movie of a single picture is decoded once and then left alone. Item time runs on from one copy to the next (copy k's pictures are
// at k × the movie's duration plus their own time); the clock starts at host time when the first
// picture is ready, so the movie starts with its first picture however long opening took.
//
// Threads: every method may be called from any thread; the caller pulls, the worker fills. No
// method ever waits for the worker: stop() and destruction only tell it to end, and it ends on
// its own (a movie that hangs while opening or reading is given up after kOpenTimeout, and every
// blocking step of the library is interrupted at once after stop).
// Ownership: Frames handed out are the caller's; the player never writes them again.
// Failures: only regular files are played (a FIFO or a device would block the reader for ever).
// A movie that cannot be opened, opens too slowly or cannot be decoded yields no picture at all:
// failed() tells and failureReason() says why in words, and one error line goes to the log,
// category "media"; a damaged picture in the middle is skipped.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dispatch/bounded_buffer.h"
#include "platform/media/frame.h"
#include "platform/media/media_time.h"

namespace tamberlo::media {

class LoopingPlayer {
 public:
  // Pictures decoded ahead of the clock.
  static constexpr size_t kFramesAhead = 4;
  // Longest that opening the movie, or reading one piece of it, may take.
  static constexpr int kOpenTimeoutMs = 5000;

  // Starts opening and decoding at once; play() starts the clock.
  LoopingPlayer(std::string location, int width, int height);
  ~LoopingPlayer();
  LoopingPlayer(const LoopingPlayer&) = delete;
  LoopingPlayer& operator=(const LoopingPlayer&) = delete;

  // Whether the file is a regular file that opens as a movie with a video track that can be
  // decoded (cheap: no decoding). Gives up after kOpenTimeoutMs.
  static bool isPlayable(const std::string& location);

  void play();
  // Ends playback for good: the worker stops, queued pictures are dropped, nothing more comes.
  void stop();

  // Item time at a host time (nanosecond timescale); invalid before the first picture is ready.
  MediaTime itemTimeForHostTime(const MediaTime& hostTime) const;
  // True when a picture due at or before this item time has not been handed out yet.
  bool hasNewPixelBufferForItemTime(const MediaTime& itemTime) const;
  // The latest picture due at or before this item time (older ones are dropped); null when none.
  Frame copyPixelBufferForItemTime(const MediaTime& itemTime);

  // The movie could not be opened or gave no picture in a whole pass.
  bool failed() const;
  // Why, in words ("not a regular file", "did not open within 5 seconds", ...); empty while not failed.
  std::string failureReason() const;
  // Copies of the movie started so far (1 while the first plays).
  int loopCount() const;
  // The movie holds one picture: it was decoded once and handed out once, and nothing follows.
  bool isStill() const;

 private:
  struct Decoded {
    int64_t time = 0;  // item time, nanoseconds
    Frame frame;
  };
  class Decoder;
  // Everything the worker touches: shared with it, so that the player can go without waiting
  // for a worker that is still inside a library call.
  struct State {
    std::string location;
    int width = 0;
    int height = 0;
    // The pictures decoded ahead, oldest first; closed by stop().
    dispatch::BoundedBuffer<Decoded> ahead{kFramesAhead};
    mutable std::mutex mutex;
    // guarded by mutex
    bool playing = false;
    bool failed = false;
    bool still = false;
    std::string failureReason;
    bool clockRunning = false;
    int64_t epochNanos = 0;  // host time of item time zero
    int loops = 0;
    // Read by the library's interrupt callback without the mutex.
    std::atomic<bool> stopped{false};
  };

  static void run(const std::shared_ptr<State>& state);
  static bool push(State& state, Decoded decoded);

  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace tamberlo::media
