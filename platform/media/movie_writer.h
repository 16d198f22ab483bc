// Writes one H.264 video track into a QuickTime movie (FFmpeg's "mov" muxer and libx264).
//
// Use: create for a location, add one video input, startWriting, startSessionAtSourceTime, append
// frames through a PixelBufferAdaptor, markAsFinished on the input, endSessionAtSourceTime,
// finishWriting. Frames are converted (BGRA to the encoder's YUV) and encoded on the writer's own
// thread, so appending costs the caller next to nothing; in real-time mode the input reports
// itself not ready while that thread is behind.
//
// Threads: every call from one thread or serial queue at a time (status and outputLocation from
// any thread). The finishWriting completion runs on the writer's thread, never the caller's.
// Ownership: shared; releasing the last reference to an unfinished writer abandons the file as
// far as it was written (no trailer, not deleted).
// Failures: create and startWriting return the Error; a failure while frames are being written
// turns status to Failed, and finishWriting hands its Error to the completion (the first failure
// wins). The Error is in the ffmpeg domain (a negative AVERROR code) where FFmpeg failed, the
// posix domain (an errno value) where the location was refused (EEXIST, ENOENT, EACCES, EINVAL),
// and carries no code where the writer itself refuses (no input, no frames); the message always
// says it in words.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/media/media_time.h"
#include "platform/media/movie_writer_input.h"

namespace tamberlo::media {

class MovieEncoder;

enum class FileType { QuickTimeMovie };

enum class MovieWriterStatus { Unknown, Writing, Completed, Failed, Cancelled };

class MovieWriter {
 public:
  // Refused when the location is not a writable place for a new file: an existing file is not
  // overwritten, and the folder must exist.
  static Result<std::shared_ptr<MovieWriter>> create(const std::string& location, FileType fileType);
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // One video input, added before writing starts.
  bool canAddInput(const std::shared_ptr<MovieWriterInput>& input) const;
  void addInput(const std::shared_ptr<MovieWriterInput>& input);

  // Opens the file. Fails (and status turns Failed) when it cannot be created or has no input.
  Result<void> startWriting();
  // Movie time zero is this source time; frames are stored at their time minus it.
  void startSessionAtSourceTime(const MediaTime& time);
  // The last frame lasts until this source time.
  void endSessionAtSourceTime(const MediaTime& time);
  // Encodes what is still queued, writes the movie's index and closes the file; then status is
  // Completed or Failed, and the completion runs on the writer's thread with success or the Error
  // that kept the movie from being completed. Called again, or after the writer was abandoned,
  // it does nothing and the completion never runs.
  void finishWriting(std::function<void(Result<void> finished)> completion);

  MovieWriterStatus status() const;
  const std::string& outputLocation() const { return location_; }

 private:
  MovieWriter(std::string location, std::shared_ptr<MovieEncoder> encoder);
  std::string location_;
  std::shared_ptr<MovieEncoder> encoder_;
  std::shared_ptr<MovieWriterInput> input_;
};

}  // namespace tamberlo::media
