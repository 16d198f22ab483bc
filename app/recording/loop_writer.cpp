// The loop writer: turns the camera frames of one loop job into a movie that repeats without a
// visible seam, and picks its poster. Recorder queue only.
//
// Middle frames go to the encoder straight from the camera's buffer; only the head and tail
// (about a second in all) are copied and held until the end, where the tail is cross-faded into
// the head (see loop_seam.h).
#include <QFile>

#include <thread>

#include "app/app_log.h"
#include "app/recording/loop_recorder.h"
#include "app/recording/loop_seam.h"
#include "app/recording/pixel_buffer_copy.h"
#include "app/render/frame_renderer.h"
#include "platform/media/movie_writer.h"
#include "platform/media/pixel_buffer_adaptor.h"
#include "shared/camera_identity.h"

namespace tamberlo::recording {
namespace {

constexpr int64_t kAverageBitRate = 8000000;
// A blended tail frame waits for a busy encoder at most kReadyPolls × kReadyPoll (half a second).
constexpr int kReadyPolls = 100;
constexpr auto kReadyPoll = std::chrono::milliseconds(5);
// Frame timings kept for the statistics: an hour of frames, so a very long loop stays bounded.
constexpr size_t kMaxTimedFrames = 30 * 3600;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void LoopRecorder::startWriter(int seconds, const QString& movie) {
  // A file left at the location (an earlier attempt, say) would make the writer refuse it.
  QFile::remove(movie);
  movieFile_ = movie;
  auto writer = media::MovieWriter::create(QFile::encodeName(movie).toStdString(), media::FileType::QuickTimeMovie);
  if (!writer) {
    app::appLogger("loop").error("cannot write %s: %s", movie.toUtf8().constData(), writer.error().message.c_str());
    finishRecording(std::nullopt, {RecorderStatus::Kind::couldNotCreateFile, {}});
    return;
  }
  auto input = media::MovieWriterInput::create(
      media::MediaType::Video, {media::VideoCodec::H264, camera::kFrameWidth, camera::kFrameHeight, kAverageBitRate});
  if (!input || !(*writer)->canAddInput(*input)) {
    finishRecording(std::nullopt, {RecorderStatus::Kind::couldNotSetUpEncoder, {}});
    return;
  }
  (*input)->setExpectsMediaDataInRealTime(true);
  (*writer)->addInput(*input);
  adaptor_ = std::make_shared<media::PixelBufferAdaptor>(*input);
  writer_ = std::move(*writer);
  input_ = std::move(*input);
  length_ = seconds;
  firstTime_.reset();
  middleStart_.reset();
  lastKept_.reset();
  head_.clear();
  tail_.clear();
  poster_.reset();
  statistics_ = {};
  // The writer starts with the first middle frame, half a second from now.
  capturing_ = true;
}

void LoopRecorder::handleFrame(const media::Frame& buffer, const media::MediaTime& time) {
  const auto started = std::chrono::steady_clock::now();
  ++statistics_.framesOffered;
  const std::optional<double> sinceLastKept =
      lastKept_ ? std::optional<double>((time - *lastKept_).seconds()) : std::nullopt;
  if (!keepsFrame(sinceLastKept)) {
    ++statistics_.framesSpaced;
    return;
  }
  lastKept_ = time;
  if (!firstTime_) firstTime_ = time;
  const FrameRole role = frameRole((time - *firstTime_).seconds(), length_);
  if (role == FrameRole::end) {
    capturing_ = false;
    endFrameArrived_ = started;
    finishLoop();
    statistics_.finishLoopSeconds = secondsSince(started);
    return;
  }
  handleFrameRole(role, buffer, time);
  if (statistics_.frameSeconds.size() < kMaxTimedFrames) statistics_.frameSeconds.push_back(secondsSince(started));
}

void LoopRecorder::handleFrameRole(FrameRole role, const media::Frame& buffer, const media::MediaTime& time) {
  switch (role) {
    case FrameRole::head:
      // A frame whose copy fails is lost, but it still counted for the spacing and the start.
      if (media::Frame copy = copyPixelBuffer(buffer)) {
        head_.push_back(std::move(copy));
        ++statistics_.headFrames;
      }
      return;
    case FrameRole::tail:
      if (media::Frame copy = copyPixelBuffer(buffer)) {
        tail_.push_back({std::move(copy), time});
        ++statistics_.tailFrames;
      }
      return;
    case FrameRole::middle:
      if (!middleStart_) {
        startMovieAt(buffer, time);
        if (!capturing_) return;
      }
      ++statistics_.middleFrames;
      if (appendFrame(buffer, time)) ++statistics_.middleWritten;
      return;
    case FrameRole::end:
      return;
  }
}

// The first middle frame: movie time zero, and the poster.
void LoopRecorder::startMovieAt(const media::Frame& buffer, const media::MediaTime& time) {
  middleStart_ = time;
  if (!writer_ || !writer_->startWriting()) {
    capturing_ = false;
    finishRecording(std::nullopt, {RecorderStatus::Kind::couldNotStartEncoder, {}});
    return;
  }
  writer_->startSessionAtSourceTime(media::MediaTime::make(0, 1));
  if (media::Frame copy = copyPixelBuffer(buffer)) {
    QImage image = render::stillImageFromFrame(copy);
    poster_ = image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image));
  }
}

bool LoopRecorder::appendFrame(const media::Frame& buffer, const media::MediaTime& time) {
  if (!input_ || !adaptor_ || !middleStart_) return false;
  // Real time: a busy encoder costs this frame, never a backlog.
  if (!input_->isReadyForMoreMediaData()) return false;
  const media::MediaTime movieTime = time - *middleStart_;
  if (!adaptor_->appendPixelBuffer(buffer, movieTime)) return false;
  lastWritten_ = movieTime;
  return true;
}

void LoopRecorder::finishLoop() {
  if (!writer_ || !input_ || !middleStart_ || head_.empty()) {
    finishRecording(std::nullopt, {RecorderStatus::Kind::tooShort, {}});
    return;
  }
  writeSeam();
  head_.clear();
  tail_.clear();
  input_->markAsFinished();
  writer_->endSessionAtSourceTime(lastWritten_ + media::MediaTime::make(camera::kFrameDurationValue,
                                                                        camera::kFrameDurationTimescale));
  const QString movie = QFile::decodeName(writer_->outputLocation().c_str());
  std::optional<QImage> poster = poster_;
  std::weak_ptr<media::MovieWriter> weakWriter = writer_;
  // Runs on the writer's own thread; it only posts back to our queue, and only while we live.
  writer_->finishWriting([life = std::weak_ptr<Life>(life_), weakWriter, poster, movie](Result<void> finished) {
    const std::shared_ptr<Life> alive = life.lock();
    if (!alive) return;
    std::lock_guard lock(alive->mutex);
    LoopRecorder* recorder = alive->recorder;
    if (!recorder) return;
    recorder->queue_->async([recorder, writer = weakWriter.lock(), finished = std::move(finished), poster, movie] {
      recorder->writerFinished(writer, finished, poster, movie);
    });
  });
}

// Each tail frame cross-faded towards the head frame at the same fraction of the head, so the
// movie ends on the frame that came right before its first one.
void LoopRecorder::writeSeam() {
  for (const SeamBlend& blend : seamBlends(static_cast<int>(head_.size()), static_cast<int>(tail_.size()))) {
    const HeldFrame& tailFrame = tail_[static_cast<size_t>(blend.tailIndex)];
    // Pictures over the held copies, without copying them again.
    const QImage tailImage = render::previewImageFromFrame(tailFrame.buffer);
    const QImage headImage = render::previewImageFromFrame(head_[static_cast<size_t>(blend.headIndex)]);
    if (tailImage.isNull() || headImage.isNull()) continue;
    const media::Frame blended =
        render::blendImages(tailImage, headImage, camera::kFrameWidth, camera::kFrameHeight, blend.mix);
    if (!blended) continue;
    for (int poll = 0; poll < kReadyPolls && !input_->isReadyForMoreMediaData(); ++poll) {
      std::this_thread::sleep_for(kReadyPoll);
    }
    if (appendFrame(blended, tailFrame.time)) ++statistics_.blendedWritten;
  }
}

void LoopRecorder::writerFinished(const std::shared_ptr<media::MovieWriter>& writer, const Result<void>& finished,
                                  std::optional<QImage> poster, const QString& movie) {
  statistics_.lastFrameToFileSeconds = secondsSince(endFrameArrived_);
  if (writer && finished && poster) {
    app::appLogger("loop").notice("loop written to %s", movie.toUtf8().constData());
    finishRecording(Recording{movie, std::move(*poster)}, {});
    return;
  }
  // A complete movie without a poster is a failure too, with no error to describe it.
  // No reason from the writer is an unknown error, said so in the status's words.
  const QString reason = writer && !finished && !finished.error().message.empty()
                             ? QString::fromStdString(finished.error().message)
                             : QString();
  finishRecording(std::nullopt, {RecorderStatus::Kind::couldNotSave, reason});
}

}  // namespace tamberlo::recording
