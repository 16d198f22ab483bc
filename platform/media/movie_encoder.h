// The engine behind MovieWriter and its input: a worker thread that converts, encodes (libx264)
// and muxes (FFmpeg "mov") the frames that the adaptor queues. Internal to platform/media.
//
// Threads: the public methods may be called from any thread; they only touch the jobs queue and
// the state under `mutex_`. Everything FFmpeg is touched by the queue's worker thread alone (and
// by start(), before the worker exists).
// Ownership: shared by the writer and its input; appended frames are held by reference until the
// worker has converted them.
// Failures: as MovieWriter's (its header says which domain and code an Error holds); the first
// failure is kept
// and handed to the finish completion.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/error.h"
#include "platform/dispatch/work_queue.h"
#include "platform/media/av_support.h"
#include "platform/media/frame.h"
#include "platform/media/media_time.h"
#include "platform/media/movie_writer.h"
#include "platform/media/movie_writer_input.h"

namespace tamberlo::media {

class MovieEncoder {
 public:
  // The x264 preset, chosen by measurement (bench/media) on camera-like pictures with sensor
  // noise: one thread of these machines spends about 18 ms per 1280 × 720 frame with "superfast"
  // against 26 ms with "veryfast", so at 30 frames per second superfast leaves nearly half a core
  // spare for the rest of the application, and a loop keeps every middle frame.
  static constexpr const char* kPreset = "superfast";
  // Frames that may wait for the encoder before a real-time input reports "not ready": enough to
  // ride out a scheduling hiccup of about 100 ms, too few to hide an encoder that is really behind.
  static constexpr size_t kRealTimeBacklog = 4;
  static constexpr size_t kOfflineBacklog = 8;

  static Result<std::shared_ptr<MovieEncoder>> create(const std::string& location);
  ~MovieEncoder();

  bool hasInput() const;
  void attachInput(const VideoOutputSettings& settings);
  void setRealTime(bool realTime);

  Result<void> start();
  void startSession(const MediaTime& time);
  void endSession(const MediaTime& time);
  Result<void> append(const Frame& frame, const MediaTime& time);
  bool isReady() const;
  void markInputFinished();
  void finish(std::function<void(Result<void>)> completion);
  // Stops the worker without finishing the file. Safe from the worker thread itself.
  void abandon();

  MovieWriterStatus status() const;

 private:
  struct Job {
    Frame frame;
    int64_t pts = 0;  // in `timescale_`, relative to the session start
  };

  MovieEncoder() = default;
  // Drops the frames not yet encoded and, after the one being encoded, lets the file be.
  void endAbandoned();
  // The worker's handler of each queued frame.
  void encodeQueued(Job& job);
  // The worker's last act once every frame is encoded: finishes the file (unless writing failed
  // already) and hands the outcome to the completion.
  void complete();
  Result<void> encodeJob(const Job& job);
  // Opens libx264, its picture and packets, and writes the movie header; on the first frame,
  // once the timescale is known.
  Result<void> openEncoder();
  int32_t currentTimescale() const;
  Result<void> drainEncoder();
  Result<void> writeHeldPacket(int64_t duration);
  Result<void> finishFile();
  // Keeps the first failure: status Failed, queued frames dropped.
  void fail(Error error);
  size_t backlogLimit() const;

  // guarded by mutex_
  mutable std::mutex mutex_;
  MovieWriterStatus status_ = MovieWriterStatus::Unknown;
  Result<void> outcome_;  // success until the first failure
  bool hasInput_ = false;
  bool realTime_ = false;
  bool inputFinished_ = false;
  bool finishRequested_ = false;
  bool abandoned_ = false;
  bool sessionOpen_ = false;
  MediaTime sessionStart_;
  MediaTime sessionEnd_;
  int32_t timescale_ = 0;
  std::optional<int64_t> lastAppended_;
  std::function<void(Result<void>)> completion_;
  // The frames appended and not yet encoded, the one being encoded included, on the worker
  // "tamberlo.encode"; made by start(), then set for good. The completion runs as its last act,
  // and may release the last reference to this object: the queue then lets its worker go rather
  // than wait for it, which is safe because nothing of this object is touched after the
  // completion returns.
  std::unique_ptr<dispatch::WorkQueue<Job>> jobs_;
  // Runs only the completion when finish() comes before start(); let go in the same way.
  std::thread answer_;

  // set before the worker starts, then read-only
  std::string location_;
  VideoOutputSettings settings_;

  // worker thread only
  av::OutputFormatPtr format_;
  av::CodecContextPtr codec_;
  av::AVFramePtr yuv_;
  av::PacketPtr packet_;
  av::PacketPtr held_;  // the latest packet, written once the next one tells its duration
  av::Scaler scaler_;
  bool headerWritten_ = false;
  int64_t lastDelta_ = 0;
};

}  // namespace tamberlo::media
