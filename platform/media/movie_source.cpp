/*
 * Opens one movie file, refuses what cannot be converted, and then decodes its video track on
 * demand. open() runs openFile, openFormat, chooseVideo and openDecoder in that order, since each
 * builds on what the one before left in the source. FFmpeg gets its bytes through the readPacket
 * and seek callbacks, which share the descriptor and position_ with fractionRead(). next() feeds
 * packets to the decoder, repairs timestamps and moves endNanos_ forward, which endedEarly()
 * compares with the announced length once the pictures are out.
 */
#include "platform/media/movie_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace tamberlo::media {
namespace {

constexpr int32_t kSourceNanoScale = 1000000000;
constexpr AVRational kSourceNanoseconds{1, kSourceNanoScale};
constexpr int kIoBufferBytes = 64 * 1024;
constexpr int kProbeBytes = 64 * 1024;

// The cosine or sine of a quarter turn can come out near 6e-17 instead of an exact 0, so
// everything within 0.5 of zero counts as 0 and the rest becomes 1 or −1.
int sign(double v) { return v > 0.5 ? 1 : (v < -0.5 ? -1 : 0); }

std::string describeKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "it is a FIFO, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  return "it is not a regular file";
}

std::string gigabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (int64_t{1} << 30));
  return text;
}

std::string minutes(double seconds) {
  // Rounds up, so 61 seconds read "2 minutes"; rounding to nearest could describe a movie slightly
  // over the limit as exactly as long as the limit.
  return std::to_string(static_cast<int64_t>(std::ceil(seconds / 60))) + " minutes";
}

// Containers FFmpeg reads a single still picture from: a picture is imported as a picture.
bool isPictureFormat(const AVInputFormat* format) {
  const std::string name = format->name;
  // FFmpeg names its demuxers for piped stills after the picture type, as in "png_pipe". The
  // underscore matters: "yuv4mpegpipe" is video and does not match.
  return name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

// Formats that only point to other files or to the network: a file named as a movie must not make
// Tamberlo read anything but itself.
bool isReferenceFormat(const AVInputFormat* format) {
  for (const char* name : {"hls", "applehttp", "dash", "concat", "sdp", "rtsp", "rtp", "ffmetadata", "tedcaptions"}) {
    if (std::strcmp(format->name, name) == 0) return true;
  }
  return false;
}

// No demuxer opens a second file: what it names is refused (a playlist, a QuickTime reference).
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// FFmpeg's own AV1 decoder needs hardware in this version; the software ones go first.
std::vector<const AVCodec*> decodersFor(AVCodecID id) {
  std::vector<const AVCodec*> found;
  if (id == AV_CODEC_ID_AV1) {
    for (const char* name : {"libdav1d", "libaom-av1"}) {
      if (const AVCodec* codec = avcodec_find_decoder_by_name(name)) found.push_back(codec);
    }
  }
  // The default decoder goes last. For AV1 it may be one already in the list, which only means
  // that openDecoder() tries it again after it failed; an empty list ends there as noDecoder.
  if (const AVCodec* codec = avcodec_find_decoder(id)) found.push_back(codec);
  return found;
}

}  // namespace

int Orientation::degrees() const {
  // Where the source's x axis points once shown: right 0, down 90, left 180, up 270 (a mirror
  // flips only the other axis).
  if (a == 1) return 0;
  if (a == -1) return 180;
  return b == 1 ? 90 : 270;
}

Orientation Orientation::fromDisplayMatrix(const int32_t matrix[9]) {
  const double m0 = matrix[0] / 65536.0, m1 = matrix[1] / 65536.0, m3 = matrix[3] / 65536.0,
               m4 = matrix[4] / 65536.0;
  // Dividing by these lengths takes scaling out before the angle is measured. A length near zero
  // leaves no direction to read, hence the identity.
  const double scaleX = std::hypot(m0, m3), scaleY = std::hypot(m1, m4);
  if (scaleX < 1e-6 || scaleY < 1e-6) return {};
  // Round to the nearest quarter turn, keeping a mirror (a negative determinant) as it is.
  const double angle = std::atan2(m1 / scaleY, m0 / scaleX);
  // A picture to be turned clockwise has m0 = 0, m1 = 1, m3 = −1, m4 = 0: the angle is π/2, so a =
  // 0 and b = 1; the determinant is 1, so c = −1 and d = 0, and degrees() gives 90.
  const double turned = std::round(angle / (M_PI / 2)) * (M_PI / 2);
  Orientation o;
  o.a = sign(std::cos(turned));
  o.b = sign(std::sin(turned));
  const bool mirrored = m0 * m4 - m1 * m3 < 0;
  // Once a and b are fixed, only two directions are left for the y axis: one for a pure turn, the
  // opposite for a mirror. A left-right flip (m0 = −1, m4 = 1) gives a = −1, b = 0, then c = 0, d
  // = 1.
  o.c = mirrored ? o.b : -o.b;
  o.d = mirrored ? -o.a : o.a;
  return o;
}

Orientation Orientation::fromClockwiseDegrees(double degrees) {
  const double turned = std::round(degrees / 90) * (M_PI / 2);
  Orientation o;
  o.a = sign(std::cos(turned));
  o.b = sign(std::sin(turned));
  o.c = -o.b;
  o.d = o.a;
  return o;
}

void MovieSource::IoContextDeleter::operator()(AVIOContext* io) const {
  // FFmpeg may replace the buffer it was given while it probes, so the one to free is whatever
  // io->buffer holds now; avio_context_free() does not free it.
  av_freep(&io->buffer);
  avio_context_free(&io);
}

MovieSource::~MovieSource() = default;

Result<std::unique_ptr<MovieSource>> MovieSource::open(const std::string& path,
                                                       const std::atomic<bool>* cancelled) {
  av::forwardLibraryLogging();
  std::unique_ptr<MovieSource> source(new MovieSource());
  source->cancelled_ = cancelled;
  const auto slash = path.find_last_of('/');
  source->name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (Result<void> r = source->openFile(path); !r) return std::move(r).error();
  if (Result<void> r = source->openFormat(); !r) return std::move(r).error();
  if (Result<void> r = source->chooseVideo(); !r) return std::move(r).error();
  if (Result<void> r = source->openDecoder(); !r) return std::move(r).error();
  return source;
}

Error MovieSource::cancelledError() const { return movieError(MovieProblem::cancelled, "the conversion was cancelled"); }

Result<void> MovieSource::openFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, and nothing can interrupt that.
  fd_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd_.valid()) {
    const int e = errno;
    if (e == ENOENT) return movieError(MovieProblem::notAFile, "it does not exist");
    return movieError(MovieProblem::notAFile, std::string("it cannot be opened: ") + std::strerror(e));
  }
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return movieError(MovieProblem::notAFile, "it cannot be read");
  if (!S_ISREG(info.st_mode)) return movieError(MovieProblem::notAFile, describeKind(info.st_mode));
  if (info.st_size > kMaxMovieFileBytes) {
    return movieError(MovieProblem::fileTooLarge,
                      "it is " + gigabytes(info.st_size) + ", more than the " + gigabytes(kMaxMovieFileBytes) +
                          " a movie may be");
  }
  if (info.st_size == 0) return movieError(MovieProblem::notAMovie, "it is empty");
  // Regular files never block; reading without O_NONBLOCK keeps short reads meaning the end.
  ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
  fileSize_ = info.st_size;
  return {};
}

int MovieSource::readPacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<MovieSource*>(opaque);
  if (self->isCancelled()) return AVERROR_EXIT;
  for (;;) {
    const ssize_t n = ::read(self->fd_.get(), buffer, static_cast<size_t>(size));
    if (n > 0) {
      self->position_ += n;
      return static_cast<int>(n);
    }
    if (n == 0) return AVERROR_EOF;
    if (errno == EINTR) continue;
    // Kept so that openFormat() can tell a file that cannot be read from a damaged movie, whatever
    // error FFmpeg itself returns.
    self->readErrno_ = errno;
    return AVERROR(errno);
  }
}

int64_t MovieSource::seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<MovieSource*>(opaque);
  // AVSEEK_SIZE asks for the length without moving, so position_ stays. AVSEEK_FORCE is a flag of
  // FFmpeg's that lseek() does not know, hence the mask below.
  if (whence & AVSEEK_SIZE) return self->fileSize_;
  const off_t to = ::lseek(self->fd_.get(), offset, whence & ~AVSEEK_FORCE);
  if (to < 0) return AVERROR(errno);
  self->position_ = to;
  return to;
}

int MovieSource::interrupt(void* opaque) { return static_cast<MovieSource*>(opaque)->isCancelled() ? 1 : 0; }

Result<void> MovieSource::openFormat() {
  // What the first bytes look like, judged by content alone (not the name's extension): tells a
  // damaged movie from a file that is no movie at all.
  std::vector<uint8_t> head(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
  // pread() leaves the descriptor's offset at 0, where avformat_open_input() must start and where
  // position_ says it is. If it fails, the probe sees no bytes and the open below is left to
  // report the failure.
  const ssize_t got = ::pread(fd_.get(), head.data(), kProbeBytes, 0);
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = head.data();
  probe.buf_size = got > 0 ? static_cast<int>(got) : 0;
  int score = 0;
  const AVInputFormat* looksLike = av_probe_input_format3(&probe, 1, &score);
  recognised_ = looksLike && score >= AVPROBE_SCORE_RETRY;
  const bool recognised = recognised_;
  if (recognised && isPictureFormat(looksLike)) {
    return movieError(MovieProblem::notAMovie, "it is a picture, not a movie");
  }
  // No score is asked for here: even a weak resemblance to a playlist is refused before FFmpeg
  // opens it.
  if (looksLike && isReferenceFormat(looksLike)) {
    return movieError(MovieProblem::notAMovie, "it is a playlist that points elsewhere, not a movie");
  }

  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return movieError(MovieProblem::damaged, "there is no memory to read it");
  // The source itself is the opaque pointer, so it must stay at one address while io_ lives; it is
  // on the heap and cannot be copied. Until this call succeeds the buffer has no other owner,
  // hence the av_free() below.
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, 0, this, &MovieSource::readPacket, nullptr,
                                       &MovieSource::seek);
  if (!io) {
    av_free(buffer);
    return movieError(MovieProblem::damaged, "there is no memory to read it");
  }
  io_.reset(io);
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return movieError(MovieProblem::damaged, "there is no memory to read it");
  raw->pb = io;
  // Tells FFmpeg that the I/O context is not its own: closing the format leaves pb alone, and io_
  // frees it.
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->interrupt_callback = AVIOInterruptCB{&MovieSource::interrupt, this};
  raw->io_open = &refuseNestedOpen;
  // The name still helps FFmpeg guess between formats that look alike; the bytes come from fd_.
  int rc = avformat_open_input(&raw, name_.c_str(), nullptr, nullptr);  // frees raw on failure
  if (rc < 0) {
    // Cancellation is tested first: it reaches FFmpeg as a failed read and would otherwise be
    // reported as a fault of the file.
    if (isCancelled()) return cancelledError();
    if (readErrno_) return movieError(MovieProblem::notAFile, std::string("it cannot be read: ") + std::strerror(readErrno_));
    return recognised ? movieError(MovieProblem::damaged, "it is damaged or cut short: its movie cannot be read")
                      : movieError(MovieProblem::notAMovie, "it is not a movie file");
  }
  format_.reset(raw);
  // FFmpeg probes again in the open, with the name and possibly more bytes, and may settle on
  // another format than the first look did, so both refusals are repeated.
  if (isPictureFormat(format_->iformat)) return movieError(MovieProblem::notAMovie, "it is a picture, not a movie");
  if (isReferenceFormat(format_->iformat)) {
    return movieError(MovieProblem::notAMovie, "it is a playlist that points elsewhere, not a movie");
  }
  rc = avformat_find_stream_info(format_.get(), nullptr);
  if (rc < 0) {
    if (isCancelled()) return cancelledError();
    return movieError(MovieProblem::damaged, "it is damaged or cut short: its streams cannot be read");
  }
  return {};
}

Result<void> MovieSource::chooseVideo() {
  bool hasVideo = false, hasSound = false;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* s = format_->streams[i];
    s->discard = AVDISCARD_ALL;  // only the chosen video track is demuxed
    const AVCodecParameters* p = s->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO) hasSound = true;
    // A cover picture in a music file is no movie.
    if (p->codec_type != AVMEDIA_TYPE_VIDEO || (s->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    hasVideo = true;
    const int64_t area = int64_t{p->width} * p->height;
    // The largest picture wins and a tie keeps the earlier track. The product is taken in 64 bits
    // since width and height have not been checked yet.
    if (!stream_ || area > int64_t{stream_->codecpar->width} * stream_->codecpar->height) stream_ = s;
  }
  if (!hasVideo) {
    // A movie file whose index is broken shows no tracks at all.
    if (format_->nb_streams == 0 && recognised_) {
      return movieError(MovieProblem::damaged, "it is damaged: no video can be found in it");
    }
    return hasSound ? movieError(MovieProblem::noVideo, "it has sound but no video")
                    : movieError(MovieProblem::notAMovie, "it is not a movie file: it has no video");
  }
  stream_->discard = AVDISCARD_DEFAULT;
  facts_.hasSound = hasSound;
  // Must come before the length check below, which reads facts_.seconds.
  describe();
  const AVCodecParameters* p = stream_->codecpar;
  if (p->width > kMaxMovieSide || p->height > kMaxMovieSide) {
    return movieError(MovieProblem::pictureTooLarge,
                      "its pictures are " + std::to_string(p->width) + " × " + std::to_string(p->height) +
                          ", larger than " + std::to_string(kMaxMovieSide) + " × " + std::to_string(kMaxMovieSide));
  }
  if (p->width <= 0 || p->height <= 0) {
    return movieError(MovieProblem::damaged, "it is damaged: the size of its pictures is unknown");
  }
  if (facts_.seconds > kMaxMovieSeconds) {
    return movieError(MovieProblem::tooLong, "it lasts " + minutes(facts_.seconds) + ", longer than the " +
                                                 minutes(kMaxMovieSeconds) + " a movie may last");
  }
  return {};
}

void MovieSource::describe() {
  const AVCodecParameters* p = stream_->codecpar;
  facts_.container = format_->iformat->name;
  facts_.codec = avcodec_get_name(p->codec_id);
  facts_.width = p->width;
  facts_.height = p->height;
  if (const uint8_t* matrix = av_stream_get_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
    orientation_ = Orientation::fromDisplayMatrix(reinterpret_cast<const int32_t*>(matrix));
  } else if (const AVDictionaryEntry* tag = av_dict_get(stream_->metadata, "rotate", nullptr, 0)) {
    orientation_ = Orientation::fromClockwiseDegrees(std::atof(tag->value));
  }
  facts_.rotation = orientation_.degrees();
  const AVRational aspect = av_guess_sample_aspect_ratio(format_.get(), stream_, nullptr);
  const double pixel = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
  // Only the width is stretched: 720 × 576 with pixels of 16:15 is shown 768 wide. Turned by 90
  // degrees it becomes 576 wide and 768 high, as the stretch is applied before the sides are
  // swapped.
  const int wide = std::max(1, static_cast<int>(std::lround(p->width * pixel)));
  facts_.displayWidth = orientation_.swapsSides() ? p->height : wide;
  facts_.displayHeight = orientation_.swapsSides() ? wide : p->height;
  // The longest the file says it lasts: the video track's own length when it tells, else the file's.
  if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0) {
    facts_.seconds = stream_->duration * av_q2d(stream_->time_base);
  }
  if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
    // The longer of the two counts, so a 10-second track in a file of 12 seconds is held against
    // the limit as 12.
    facts_.seconds = std::max(facts_.seconds, format_->duration / static_cast<double>(AV_TIME_BASE));
  }
  const AVRational rate = stream_->avg_frame_rate.num > 0 ? stream_->avg_frame_rate : stream_->r_frame_rate;
  facts_.framesPerSecond = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
}

Result<void> MovieSource::openDecoder() {
  const std::vector<const AVCodec*> decoders = decodersFor(stream_->codecpar->codec_id);
  for (const AVCodec* decoder : decoders) {
    av::CodecContextPtr context(avcodec_alloc_context3(decoder));
    // A decoder that cannot be set up or opened is passed over; its context is freed and the next
    // in line is tried.
    if (!context || avcodec_parameters_to_context(context.get(), stream_->codecpar) < 0) continue;
    // One thread: the conversion is background work on one worker.
    context->thread_count = 1;
    context->pkt_timebase = stream_->time_base;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) continue;
    codec_ = std::move(context);
    break;
  }
  if (!codec_) {
    return movieError(MovieProblem::noDecoder, "its video is " + facts_.codec + ", which this system cannot decode");
  }
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!packet_ || !frame_) return movieError(MovieProblem::damaged, "there is no memory to read it");
  return {};
}

Result<const AVFrame*> MovieSource::next() {
  for (;;) {
    if (isCancelled()) return cancelledError();
    // Pictures are taken out before anything is fed in: one packet may yield several or none, and
    // a decoder may refuse input while pictures are waiting.
    const int rc = avcodec_receive_frame(codec_.get(), frame_.get());
    if (rc == 0) {
      AVFrame* f = frame_.get();
      int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : lastPts_ + lastDelta_;
      if (!havePts_) {
        firstPts_ = lastPts_ = pts;
        havePts_ = true;
      } else if (pts > lastPts_) {
        lastDelta_ = pts - lastPts_;
      } else {
        // Time never runs backwards: after 0 and 40, a picture at 30 is moved to 40, and
        // lastDelta_ keeps its 40.
        pts = lastPts_;
      }
      lastPts_ = pts;
      // Written back because timeNanos() reads this field. lastDelta_ must be up to date by now as
      // well, since durationNanos() may use it.
      f->best_effort_timestamp = pts;
      endNanos_ = std::max(endNanos_, timeNanos(f) + durationNanos(f));
      return static_cast<const AVFrame*>(f);
    }
    if (rc == AVERROR_EOF) return static_cast<const AVFrame*>(nullptr);
    // A decoder that fails while emptying has nothing more to give.
    if (draining_) return static_cast<const AVFrame*>(nullptr);
    // Any other error was one damaged picture: go on with the next packet.
    const int read = av_read_frame(format_.get(), packet_.get());
    if (read < 0) {
      if (isCancelled()) return cancelledError();
      if (read != AVERROR_EOF) {
        // A read failure is no Error from next(): it is noted for endedEarly(), and the pictures
        // still inside the decoder are handed out first.
        readFailed_ = true;
        readError_ = read;
      }
      draining_ = true;
      // The null packet tells the decoder that no more input comes; it then gives out what it held
      // back.
      avcodec_send_packet(codec_.get(), nullptr);
      continue;
    }
    if (packet_->stream_index == stream_->index) avcodec_send_packet(codec_.get(), packet_.get());
    av_packet_unref(packet_.get());
  }
}

int64_t MovieSource::timeNanos(const AVFrame* picture) const {
  // With a time base of 1/90000 and a first picture at 9000, one at 12000 is 3000 ticks in:
  // 33333333 nanoseconds.
  return av_rescale_q(picture->best_effort_timestamp - firstPts_, stream_->time_base, kSourceNanoseconds);
}

int64_t MovieSource::durationNanos(const AVFrame* picture) const {
  if (picture->pkt_duration > 0) return av_rescale_q(picture->pkt_duration, stream_->time_base, kSourceNanoseconds);
  // The latest step between pictures stands in for a missing duration. The first picture has no
  // step yet and falls through to the frame rate (25 per second gives 40000000), or to a thirtieth
  // of a second.
  if (lastDelta_ > 0) return av_rescale_q(lastDelta_, stream_->time_base, kSourceNanoseconds);
  if (facts_.framesPerSecond > 0) return static_cast<int64_t>(kSourceNanoScale / facts_.framesPerSecond);
  return kSourceNanoScale / 30;
}

AVRational MovieSource::pixelAspect(const AVFrame* picture) const {
  const AVRational aspect = av_guess_sample_aspect_ratio(format_.get(), stream_, const_cast<AVFrame*>(picture));
  return aspect.num > 0 && aspect.den > 0 ? aspect : AVRational{1, 1};
}

double MovieSource::fractionRead() const {
  // position_ follows FFmpeg's reads and seeks, so it runs ahead of the decoded picture by
  // whatever is buffered and can drop when FFmpeg jumps back. The cap covers a file that has grown
  // since its size was taken.
  return fileSize_ > 0 ? std::min(1.0, static_cast<double>(position_) / static_cast<double>(fileSize_)) : 0.0;
}

bool MovieSource::endedEarly(std::string* why) const {
  if (readFailed_) {
    if (why) *why = "it is damaged or cut short: reading it failed (" + av::errorText(readError_) + ")";
    return true;
  }
  // The video track's own length, when the file gives one: sound may rightly run longer.
  if (stream_->duration == AV_NOPTS_VALUE || stream_->duration <= 0) return false;
  const double announced = stream_->duration * av_q2d(stream_->time_base);
  const double reached = endNanos_ / 1e9;
  // The slack is a tenth plus half a second: of 100 seconds 89.5 suffice, of 10 seconds 8.5. For
  // tracks shorter than about 0.55 seconds the bound is negative and nothing is reported.
  if (reached >= announced * 0.9 - 0.5) return false;
  if (why) {
    char text[160];
    std::snprintf(text, sizeof text, "it is cut short: its video stops at %.1f of %.1f seconds", reached, announced);
    *why = text;
  }
  return true;
}

}  // namespace tamberlo::media
