/*
 * Encodes BGRA frames as H.264 into a QuickTime movie, with a work queue between the caller and
 * the encoder. A caller creates the object, attaches an input, starts it, opens a session, appends
 * frames, then finishes or abandons. Those calls check and record state under mutex_, while the
 * queue's worker converts, encodes and writes outside it, so a slow frame does not block them. The
 * encoder is opened at the first frame, because that frame's timescale becomes the movie's time
 * base. Each encoded packet is held back until the next one shows how long it lasts, and finishing
 * gives the last one its duration.
 */
#include "platform/media/movie_encoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/camera_identity.h"
#include "platform/base/named_thread.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace tamberlo::media {
namespace {

// "clip.mov" gives ".", "/clip.mov" gives "/", and "/a/b/clip.mov" gives "/a/b".
std::string parentFolder(const std::string& location) {
  const auto slash = location.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return location.substr(0, slash);
}

// The encoder's settings for this movie's pictures.
void describePictures(AVCodecContext& c, const VideoOutputSettings& settings, int32_t timescale) {
  c.width = settings.width;
  c.height = settings.height;
  c.pix_fmt = AV_PIX_FMT_YUV420P;
  // The source's own timescale, so that every presentation time is stored exactly as given.
  c.time_base = AVRational{1, timescale};
  // A rate is the inverse of a frame's duration, hence timescale over value: a duration of 1/30 s
  // gives 30/1. It is only nominal, since each frame's real time comes from its pts.
  c.framerate = AVRational{camera::kFrameDurationTimescale, static_cast<int>(camera::kFrameDurationValue)};
  c.bit_rate = settings.averageBitRate;
  // No B-frames: decode order is presentation order, so no frame waits for a later one and the
  // track needs no composition offsets.
  c.max_b_frames = 0;
  // With one thread libx264 does not work on several frames in parallel, which would keep more
  // pictures waiting inside the encoder.
  c.thread_count = 1;
  // These tags tell a player how to turn the YUV back into RGB. The matrix must match the one
  // encodeJob gives the scaler, or colours shift on playback.
  c.colorspace = AVCOL_SPC_BT709;
  c.color_primaries = AVCOL_PRI_BT709;
  c.color_trc = AVCOL_TRC_BT709;
  c.color_range = AVCOL_RANGE_MPEG;
}

// libx264, opened at our preset for pictures as describePictures sets them.
Result<av::CodecContextPtr> openH264Encoder(const VideoOutputSettings& settings, int32_t timescale,
                                            bool globalHeader) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  // A missing codec leaves the context null too, so the one check below covers both cases.
  av::CodecContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
  if (!context) return av::ffmpegError(AVERROR(ENOMEM), "Cannot set up the H.264 encoder");
  describePictures(*context, settings, timescale);
  // QuickTime keeps the H.264 parameter sets in the track's description, not in the stream. The
  // flag must be set before avcodec_open2, which produces them.
  if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", MovieEncoder::kPreset, 0);
  const int rc = avcodec_open2(context.get(), codec, &options);
  // avcodec_open2 leaves the entries it did not use in the dictionary, so it is freed whether
  // opening succeeded or not.
  av_dict_free(&options);
  if (rc < 0) return av::avError("Cannot open the H.264 encoder", rc);
  return context;
}

// The YUV picture that every frame is converted into before it is encoded.
Result<av::AVFramePtr> makeEncoderPicture(const AVCodecContext& c) {
  av::AVFramePtr picture(av_frame_alloc());
  if (!picture) return av::ffmpegError(AVERROR(ENOMEM), "Cannot set up the H.264 encoder");
  picture->format = c.pix_fmt;
  picture->width = c.width;
  picture->height = c.height;
  // The format and size must be set first, as they determine how much is allocated. The 0 lets
  // FFmpeg choose the alignment.
  const int rc = av_frame_get_buffer(picture.get(), 0);
  if (rc < 0) return av::ffmpegError(rc, "Out of memory for the encoder's picture");
  return picture;
}

// The movie's one video track, in the encoder's time base, and the movie's header.
Result<void> writeMovieHeader(AVFormatContext* format, const AVCodecContext& c) {
  AVStream* stream = avformat_new_stream(format, nullptr);
  // The codec must already be open here, so that its parameter sets are copied into the track. The
  // stream belongs to the format context and needs no freeing on failure.
  if (!stream || avcodec_parameters_from_context(stream->codecpar, &c) < 0) {
    return av::ffmpegError(AVERROR(ENOMEM), "Cannot add the video track");
  }
  // Only a request: avformat_write_header may choose another time base, which is why
  // writeHeldPacket rescales every packet.
  stream->time_base = c.time_base;
  const int rc = avformat_write_header(format, nullptr);
  if (rc < 0) return av::avError("Cannot write the movie header", rc);
  return {};
}

}  // namespace

// Checks the location and prepares the muxer without creating the file; start does that.
Result<std::shared_ptr<MovieEncoder>> MovieEncoder::create(const std::string& location) {
  av::forwardLibraryLogging();
  if (location.empty() || location.back() == '/') return posixError(EINVAL, "The movie location names no file");
  struct stat st {};
  // lstat does not follow links, so even a symbolic link that points nowhere counts as an existing
  // file.
  if (lstat(location.c_str(), &st) == 0) return posixError(EEXIST, "A file already exists at " + location);
  const std::string folder = parentFolder(location);
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return posixError(ENOENT, "The folder " + folder + " does not exist");
  }
  if (access(folder.c_str(), W_OK) != 0) return posixError(EACCES, "The folder " + folder + " is not writable");
  AVFormatContext* raw = nullptr;
  const int rc = avformat_alloc_output_context2(&raw, nullptr, "mov", location.c_str());
  if (rc < 0 || !raw) return av::avError("Cannot set up a QuickTime movie", rc);
  std::shared_ptr<MovieEncoder> encoder(new MovieEncoder());
  encoder->location_ = location;
  encoder->format_.reset(raw);
  return encoder;
}

MovieEncoder::~MovieEncoder() {
  // This thread exists only if finish was called without a worker. start refuses from then on, so
  // answer_ and jobs_ are never both in use.
  if (answer_.joinable()) {
    if (answer_.get_id() == std::this_thread::get_id()) {
      answer_.detach();  // released from inside that completion, which cannot wait for itself
    } else {
      answer_.join();
    }
  }
  if (!jobs_) return;
  // Does nothing if finish was already requested, so a requested movie is still completed. The
  // queue's closures use this object, so the queue must be gone before the other members are.
  abandon();
  // Waits for the frame being encoded and the last act, unless this is the last act's own thread
  // (the completion released the last reference), which the queue then lets go.
  jobs_.reset();
}

bool MovieEncoder::hasInput() const {
  std::lock_guard lock(mutex_);
  return hasInput_;
}

// Needed before start, which fails without an input. openEncoder later reads settings_ on the
// worker without the mutex, so the settings must not change once frames are queued.
void MovieEncoder::attachInput(const VideoOutputSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  hasInput_ = true;
}

void MovieEncoder::setRealTime(bool realTime) {
  std::lock_guard lock(mutex_);
  realTime_ = realTime;
  if (jobs_) jobs_->setCapacity(backlogLimit());
}

// Reads realTime_ without locking: the caller must hold mutex_, as setRealTime and start do.
size_t MovieEncoder::backlogLimit() const { return realTime_ ? kRealTimeBacklog : kOfflineBacklog; }

Result<void> MovieEncoder::start() {
  std::unique_lock lock(mutex_);
  if (status_ != MovieWriterStatus::Unknown) return plainError("Writing has already started");
  // A refused start is final. The error is kept in outcome_, so a later finish reports this cause
  // and not that writing was never started.
  auto refuse = [&](Error error) -> Result<void> {
    status_ = MovieWriterStatus::Failed;
    outcome_ = error;
    return error;
  };
  if (!hasInput_) return refuse(plainError("The movie has no video input"));
  // Checked before the file is created, so a missing encoder leaves no empty file and is reported
  // here, not at the first frame.
  if (!avcodec_find_encoder_by_name("libx264")) {
    return refuse(av::ffmpegError(AVERROR_ENCODER_NOT_FOUND, "The H.264 encoder (libx264) is not available"));
  }
  const int rc = avio_open(&format_->pb, location_.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) return refuse(av::avError("Cannot create the movie file " + location_, rc));
  status_ = MovieWriterStatus::Writing;
  // Each frame stays counted while it is encoded, so a full queue is the backlog limit.
  jobs_ = std::make_unique<dispatch::WorkQueue<Job>>("tamberlo.encode", backlogLimit(), dispatch::WhenFull::Refuse,
                                                     [this](Job& job) { encodeQueued(job); });
  // Abandoned before it started: the file stays as the header left it, the status Cancelled.
  if (abandoned_) endAbandoned();
  return {};
}

// Ignored before start, for an invalid time, and once a session is open: the first valid start is
// the movie's time zero.
void MovieEncoder::startSession(const MediaTime& time) {
  std::lock_guard lock(mutex_);
  if (status_ != MovieWriterStatus::Writing || sessionOpen_ || !time.isValid()) return;
  sessionStart_ = time;
  sessionOpen_ = true;
}

// The last valid call wins. It does not stop further frames; the time is used in finishFile to set
// how long the last frame lasts.
void MovieEncoder::endSession(const MediaTime& time) {
  std::lock_guard lock(mutex_);
  if (sessionOpen_ && time.isValid()) sessionEnd_ = time;
}

// Checks a frame and queues it without waiting for the encoder. EAGAIN means the backlog is full
// and the same frame may be offered again later; the other refusals are EINVAL. A refused frame
// changes no state.
Result<void> MovieEncoder::append(const Frame& frame, const MediaTime& time) {
  if (!frame || frame->pixelFormat() != camera::kPixelFormatBGRA || frame->width() <= 0 || frame->height() <= 0) {
    return posixError(EINVAL, "the frame is not a BGRA picture");
  }
  std::lock_guard lock(mutex_);
  if (status_ != MovieWriterStatus::Writing) return posixError(EINVAL, "the writer is not writing");
  if (!sessionOpen_) return posixError(EINVAL, "no session is open");
  if (inputFinished_ || finishRequested_) return posixError(EINVAL, "the input is finished");
  if (!time.isValid()) return posixError(EINVAL, "the time is invalid");
  if (jobs_->isFull()) return posixError(EAGAIN, "the encoder is behind");
  // The first accepted frame fixes the timescale, and later times are converted to it. With a
  // session start of 10 s and a timescale of 1,000,000, a frame at 10.5 s gets the value 500,000.
  const int32_t timescale = timescale_ ? timescale_ : time.timescale;
  const MediaTime relative = (time - sessionStart_).convertScale(timescale);
  if (!relative.isValid() || relative.value < 0) return posixError(EINVAL, "the time is before the session start");
  // Compared after conversion, so two different times that fall on the same tick are refused as
  // well. The encoder and muxer need strictly rising times.
  if (lastAppended_ && relative.value <= *lastAppended_) {
    return posixError(EINVAL, "the time is not later than the previous frame's");
  }
  // Only this thread pushes, under mutex_, so the room just seen is still there.
  if (!jobs_->push(Job{frame, relative.value})) return posixError(EAGAIN, "the encoder is behind");
  // The worker may already have taken the job, but encodeQueued locks mutex_ first, so openEncoder
  // cannot read timescale_ before it is set here.
  timescale_ = timescale;
  lastAppended_ = relative.value;
  return {};
}

// Tests the same state as append, but not the picture or its time, which append can still refuse.
bool MovieEncoder::isReady() const {
  std::lock_guard lock(mutex_);
  return status_ == MovieWriterStatus::Writing && sessionOpen_ && !inputFinished_ && !finishRequested_ &&
         jobs_ && !jobs_->isFull();
}

void MovieEncoder::markInputFinished() {
  std::lock_guard lock(mutex_);
  inputFinished_ = true;
}

// Only the first call counts. A second one, or one after abandon, returns without keeping or
// calling its completion.
void MovieEncoder::finish(std::function<void(Result<void>)> completion) {
  std::unique_lock lock(mutex_);
  if (finishRequested_ || abandoned_) return;
  finishRequested_ = true;
  completion_ = std::move(completion);
  if (!jobs_) {
    // Never started: nothing to write; answer on a thread of our own all the same, which takes
    // the worker's place (and is joined as the worker would be).
    if (status_ == MovieWriterStatus::Unknown) {
      status_ = MovieWriterStatus::Failed;
      outcome_ = plainError("Writing was never started");
    }
    if (completion_) {
      // The thread gets its own copies and never touches this object, so the completion may
      // release the last reference to it.
      answer_ = startNamedThread("tamberlo.encode", [done = std::move(completion_), outcome = outcome_] { done(outcome); });
    }
    return;
  }
  // Once every queued frame is encoded, the worker finishes the file and answers.
  jobs_->closeThen([this] { complete(); });
}

// Drops the waiting frames and ends without a completion. Has no effect once finish was requested.
void MovieEncoder::abandon() {
  {
    std::lock_guard lock(mutex_);
    if (finishRequested_ || abandoned_) return;
    abandoned_ = true;
    if (!jobs_) return;  // start() ends what it begins at once
  }
  endAbandoned();
}

// No trailer is written, so the file lacks the index a player needs. A status of Failed is kept,
// and the muxer and codec are released on the worker, where no frame can still be using them.
void MovieEncoder::endAbandoned() {
  jobs_->discardWaiting();
  // After the frame being encoded, if any; what was written stays in the file as it is.
  jobs_->closeThen([this] {
    {
      std::lock_guard lock(mutex_);
      if (status_ == MovieWriterStatus::Writing) status_ = MovieWriterStatus::Cancelled;
    }
    format_.reset();
    codec_.reset();
  });
}

MovieWriterStatus MovieEncoder::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

// The first error is the one reported; later ones are dropped. From here append refuses frames,
// and encodeQueued skips those that are still delivered.
void MovieEncoder::fail(Error error) {
  {
    std::lock_guard lock(mutex_);
    if (status_ == MovieWriterStatus::Failed) return;
    status_ = MovieWriterStatus::Failed;
    outcome_ = std::move(error);
  }
  if (jobs_) jobs_->discardWaiting();
}

void MovieEncoder::encodeQueued(Job& job) {
  bool skip;
  {
    std::lock_guard lock(mutex_);
    skip = abandoned_ || status_ == MovieWriterStatus::Failed;
  }
  if (!skip) {
    if (Result<void> encoded = encodeJob(job); !encoded) fail(std::move(encoded).error());
  }
  // Lets go of the picture at once, also when it was skipped.
  job.frame.reset();
}

// Runs on the worker after the last queued frame. If a frame failed, the file is not finished and
// the completion gets that frame's error. The status is final before the completion runs.
void MovieEncoder::complete() {
  bool failed;
  {
    std::lock_guard lock(mutex_);
    failed = status_ == MovieWriterStatus::Failed;
  }
  if (!failed) {
    if (Result<void> finished = finishFile(); !finished) fail(std::move(finished).error());
  }
  std::function<void(Result<void>)> done;
  Result<void> outcome;
  {
    std::lock_guard lock(mutex_);
    if (status_ != MovieWriterStatus::Failed) status_ = MovieWriterStatus::Completed;
    done = std::move(completion_);
    outcome = outcome_;
  }
  format_.reset();
  codec_.reset();
  // The completion may release the last reference to this object: nothing after it.
  if (done) done(std::move(outcome));
}

// Builds everything in locals and moves it into the members only once the header is written.
// encodeJob takes a set codec_ to mean that all of this succeeded.
Result<void> MovieEncoder::openEncoder() {
  const bool globalHeader = format_->oformat->flags & AVFMT_GLOBALHEADER;
  Result<av::CodecContextPtr> codec = openH264Encoder(settings_, currentTimescale(), globalHeader);
  if (!codec) return std::move(codec).error();
  Result<av::AVFramePtr> picture = makeEncoderPicture(**codec);
  if (!picture) return std::move(picture).error();
  av::PacketPtr packet(av_packet_alloc());
  av::PacketPtr held(av_packet_alloc());
  if (!packet || !held) return av::ffmpegError(AVERROR(ENOMEM), "Cannot set up the H.264 encoder");
  if (Result<void> header = writeMovieHeader(format_.get(), **codec); !header) return header;
  codec_ = std::move(*codec);
  yuv_ = std::move(*picture);
  packet_ = std::move(packet);
  held_ = std::move(held);
  headerWritten_ = true;
  return {};
}

int32_t MovieEncoder::currentTimescale() const {
  std::lock_guard lock(mutex_);
  return timescale_;
}

Result<void> MovieEncoder::encodeJob(const Job& job) {
  if (!codec_) {
    if (Result<void> opened = openEncoder(); !opened) return opened;
  }
  PixelBufferLock lock(job.frame, kLockReadOnly);
  if (!lock.ok()) return av::ffmpegError(AVERROR(EINVAL), "A frame could not be read");
  // Configured for every frame because sizes may differ. The picture is stretched to the full
  // output size, without keeping its aspect.
  if (!scaler_.configure(job.frame->width(), job.frame->height(), AV_PIX_FMT_BGRA, codec_->width, codec_->height,
                         AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, false) ||
      av_frame_make_writable(yuv_.get()) < 0) {
    return av::ffmpegError(AVERROR(ENOMEM), "Cannot convert frames for the encoder");
  }
  const uint8_t* source[4] = {lock.data(), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {static_cast<int>(job.frame->bytesPerRow()), 0, 0, 0};
  sws_scale(scaler_.get(), source, sourceStride, 0, job.frame->height(), yuv_->data, yuv_->linesize);
  yuv_->pts = job.pts;
  const int rc = avcodec_send_frame(codec_.get(), yuv_.get());
  if (rc < 0) return av::avError("The encoder refused a frame", rc);
  return drainEncoder();
}

// Takes out whatever packets are ready; EAGAIN (more input needed) and EOF (flushed) are the
// normal ends. For packets at 0, 33,333 and 66,667, the second's arrival writes the first with
// duration 33,333, the third's writes the second with 33,334, and the third stays held.
Result<void> MovieEncoder::drainEncoder() {
  for (;;) {
    const int rc = avcodec_receive_packet(codec_.get(), packet_.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc < 0) return av::avError("The encoder failed", rc);
    if (held_->data) {
      lastDelta_ = packet_->pts - held_->pts;
      if (Result<void> written = writeHeldPacket(lastDelta_); !written) return written;
    }
    av_packet_move_ref(held_.get(), packet_.get());
  }
}

Result<void> MovieEncoder::writeHeldPacket(int64_t duration) {
  AVStream* stream = format_->streams[0];
  held_->duration = duration;
  held_->stream_index = 0;
  // Converts the times and the duration together from the encoder's time base to the track's. The
  // differences in drainEncoder and finishFile are therefore taken before this call.
  av_packet_rescale_ts(held_.get(), codec_->time_base, stream->time_base);
  const int rc = av_write_frame(format_.get(), held_.get());
  // av_write_frame leaves the packet with the caller. Clearing it, on failure too, makes
  // held_->data null, which marks that nothing is held.
  av_packet_unref(held_.get());
  if (rc < 0) return av::avError("Cannot write to the movie file", rc);
  return {};
}

Result<void> MovieEncoder::finishFile() {
  if (!headerWritten_) return plainError("The movie has no video frames");
  // A null frame tells the encoder that no more input follows, so it gives out the packets it
  // still has.
  int rc = avcodec_send_frame(codec_.get(), nullptr);
  if (rc < 0) return av::ffmpegError(rc, "The encoder could not be flushed");
  if (Result<void> drained = drainEncoder(); !drained) return drained;
  if (held_->data) {
    MediaTime start, end;
    int32_t timescale = 0;
    {
      std::lock_guard lock(mutex_);
      start = sessionStart_;
      end = sessionEnd_;
      timescale = timescale_;
    }
    // The last frame has no successor, so it repeats the previous interval. A movie of one frame
    // has none, and uses the nominal frame duration.
    int64_t duration = lastDelta_ > 0 ? lastDelta_ : timescale / camera::kFrameDurationTimescale;
    if (end.isValid()) {
      // A session end after the last frame takes precedence. With a start of 10 s, an end of 12 s
      // and a timescale of 1,000,000, a last frame at 1,900,000 lasts 100,000.
      const MediaTime until = (end - start).convertScale(timescale);
      if (until.isValid() && until.value > held_->pts) duration = until.value - held_->pts;
    }
    // The integer division above gives 0 for a timescale coarser than the frame rate; one tick
    // keeps the last frame from having no duration.
    if (Result<void> written = writeHeldPacket(duration > 0 ? duration : 1); !written) return written;
  }
  rc = av_write_trailer(format_.get());
  if (rc < 0) return av::avError("Cannot complete the movie file", rc);
  // Closing flushes buffered bytes, so a full disk may show only here. It also sets pb to null, so
  // the file is not closed twice.
  rc = avio_closep(&format_->pb);
  if (rc < 0) return av::avError("Cannot close the movie file", rc);
  return {};
}

}  // namespace tamberlo::media
