/*
 * Converts movies on a background queue into silent H.264 loops of the camera's size and frame
 * rate. A request becomes a Job in the Shared table, and run() takes it through convertFile():
 * check the destination, open the source, let Conversion pull decoded pictures and LoopOutput
 * encode them into a hidden temporary file, then give that file its final name. Jobs and their
 * started and done flags are guarded by one mutex, while the cancelled flag is atomic so the
 * worker can poll it between steps. A job that fails or is cancelled has its temporary file
 * removed. Handlers are called without the mutex held, through the Post given at construction or
 * directly when there is none.
 */
#include "platform/media/movie_converter.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/base/atomic_file.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/log/log.h"
#include "platform/media/movie_source.h"
#include "platform/media/movie_writer.h"
#include "platform/media/picture_fitter.h"
#include "platform/media/pixel_buffer_adaptor.h"
#include "shared/camera_identity.h"

namespace tamberlo::media {
namespace {

// The loop recorder's settings: a converted movie must be a loop like any recorded one.
constexpr int64_t kAverageBitRate = 8000000;
constexpr int32_t kMovieTimescale = 1000000;  // the capture clock's microseconds
constexpr int64_t kNanosPerSecond = 1000000000;
// Also bounds how late append() notices a cancel while it waits for the encoder.
constexpr auto kEncoderPoll = std::chrono::milliseconds(1);
constexpr auto kFinishTimeout = std::chrono::seconds(30);

const log::Logger& converterLog() { return log::appLogger("media"); }

// Start of output frame n in nanoseconds, rounded down. With a frame duration of 1/30 s, frame 1
// starts at 33333333 and frame 2 at 66666666. Multiplying before dividing keeps the error below
// one nanosecond however large n is, where adding up a rounded duration would drift; n times the
// duration value must stay below about 9.2 billion to fit 64 bits.
int64_t outputNanos(int64_t n) {
  return n * kNanosPerSecond * camera::kFrameDurationValue / camera::kFrameDurationTimescale;
}

// Time stamp of output frame n in the movie's microseconds, rounded to nearest by adding half the
// divisor. At 1/30 s, frame 2 is (2000000 + 15) / 30 = 66667. Computed from n each time, so
// rounding never accumulates.
MediaTime outputTime(int64_t n) {
  const int64_t micros = (n * kMovieTimescale * camera::kFrameDurationValue + camera::kFrameDurationTimescale / 2) /
                         camera::kFrameDurationTimescale;
  return MediaTime::make(micros, kMovieTimescale);
}

// "a/b.mov" gives "a", "/b.mov" gives "/" and a bare "b.mov" gives ".", so the result can always
// be opened as a folder.
std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Hidden and beside the destination, so the rename stays on one file system and a file left by a
// crash looks like no loop (the library's pruning removes it a day later).
std::string temporaryBeside(const std::string& destination) {
  std::random_device random;
  char suffix[20];
  // Two 32-bit numbers make 16 hex digits, which with the terminator fit the 20 bytes. The random
  // part keeps two conversions to one destination from writing the same temporary file: "a/b.mov"
  // becomes "a/.b.mov.", the digits, then ".converting".
  std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
  return folderOf(destination) + "/." + baseNameOf(destination) + "." + suffix + ".converting";
}

// A write that failed for want of room reads as that, whichever layer saw it.
Error writeError(const Error& error) {
  int errnum = 0;
  if (error.domain == ErrorDomain::posix) errnum = error.code;
  // FFmpeg returns system errors as negated errno values, so ENOSPC (28 on Linux) arrives as -28.
  // Its other codes are negative too, but match none of the four below and keep their own message.
  if (error.domain == ErrorDomain::ffmpeg && error.code < 0) errnum = -error.code;
  if (errnum == ENOSPC || errnum == EDQUOT || errnum == EIO || errnum == EROFS) {
    return posixError(errnum, "the loop could not be written: " + files::describeWriteError(posixError(errnum, "")));
  }
  return error.reworded("the loop could not be written: " + error.message);
}

// Syncs the file, renames it to a destination that must not exist yet, and syncs the folder.
Result<void> putInPlace(const std::string& temporary, const std::string& destination) {
  UniqueFd fd(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
  // The contents must reach the disk before the rename; otherwise a crash could leave the final
  // name on an incomplete movie.
  if (!fd.valid() || ::fsync(fd.get()) != 0) return writeError(errnoError("cannot store " + temporary));
  fd.reset();
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
    // EINVAL is the answer of a file system that does not know the flag. Any other error, EEXIST
    // among them, is final.
    if (errno != EINVAL) return writeError(errnoError("cannot name the loop " + destination));
    // A file system without RENAME_NOREPLACE: a hard link fails as well on an existing name.
    if (::link(temporary.c_str(), destination.c_str()) != 0) {
      return writeError(errnoError("cannot name the loop " + destination));
    }
    ::unlink(temporary.c_str());
  }
  UniqueFd folder(::open(folderOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the new name itself durable. A failure here is not reported, since the loop is already
  // in place under its name.
  if (folder.valid()) ::fsync(folder.get());
  return {};
}

// The low priority of the conversion worker, once per thread; threads it starts inherit it.
void lowerPriority() {
  thread_local bool lowered = false;
  if (lowered) return;
  // Set before the attempt, so a refusal is logged once per thread and not again for every job.
  lowered = true;
  sched_param none{};
  if (sched_setscheduler(0, SCHED_BATCH, &none) != 0) converterLog().debug("the conversion worker keeps its scheduling");
}

// The movie writer of one loop, fed as fast as its encoder goes.
class LoopOutput {
 public:
  // The order matters: the input joins the writer before writing starts, and the session starts at
  // time zero, where output frame 0 lies. On failure the caller drops this object and removes
  // whatever file was created.
  Result<void> open(const std::string& location) {
    auto writer = MovieWriter::create(location, FileType::QuickTimeMovie);
    if (!writer) return writeError(writer.error());
    auto input = MovieWriterInput::create(
        MediaType::Video, {VideoCodec::H264, camera::kFrameWidth, camera::kFrameHeight, kAverageBitRate});
    if (!input || !(*writer)->canAddInput(*input)) return plainError("the loop could not be set up");
    (*input)->setExpectsMediaDataInRealTime(false);
    (*writer)->addInput(*input);
    writer_ = std::move(*writer);
    input_ = std::move(*input);
    adaptor_ = std::make_unique<PixelBufferAdaptor>(input_);
    // Started from the worker, so the encoder's thread inherits the worker's priority.
    if (Result<void> started = writer_->startWriting(); !started) return writeError(started.error());
    writer_->startSessionAtSourceTime(MediaTime::make(0, 1));
    return {};
  }

  // Waits while the encoder is behind; gives up when it failed or the job is cancelled.
  Result<void> append(const Frame& frame, const MediaTime& time, const std::atomic<bool>& cancelled) {
    // The input is not in real-time mode, so a full encoder is waited for and no frame is dropped.
    // The status is looked at on each turn because a failed encoder might never become ready
    // again.
    while (!input_->isReadyForMoreMediaData()) {
      if (cancelled) return movieError(MovieProblem::cancelled, "the conversion was cancelled");
      if (writer_->status() != MovieWriterStatus::Writing) return finishedError();
      std::this_thread::sleep_for(kEncoderPoll);
    }
    if (Result<void> appended = adaptor_->appendPixelBuffer(frame, time); !appended) {
      // When the writer has left the Writing state, its own error explains more than the refused
      // append, so that one is fetched instead.
      if (writer_->status() != MovieWriterStatus::Writing) return finishedError();
      return appended;
    }
    last_ = time;
    return {};
  }

  // Call once, after a successful append. The session ends one frame duration after the last time
  // stamp, so the last frame is shown as long as the others; ending at the stamp itself would give
  // it no length.
  Result<void> finish() {
    input_->markAsFinished();
    writer_->endSessionAtSourceTime(last_ + MediaTime::make(camera::kFrameDurationValue, camera::kFrameDurationTimescale));
    Result<void> finished = finishAndWait();
    close();
    if (!finished) return writeError(finished.error());
    return {};
  }

  // Ends the encoder's thread; what was written stays in the file, which the caller removes.
  void close() {
    adaptor_.reset();
    input_.reset();
    writer_.reset();
  }

 private:
  // The encoder's own failure, which finishing hands over.
  Result<void> finishedError() {
    // Closes the output as well, so neither append() nor finish() may follow. Calling close()
    // again is harmless, as it only resets pointers that are already empty.
    Result<void> finished = finishAndWait();
    close();
    return writeError(finished ? plainError("the encoder stopped") : finished.error());
  }

  // The writer's completion runs on its own thread; an encoder that never answers (it cannot,
  // once abandoned) must not hold the worker for ever.
  Result<void> finishAndWait() {
    // Shared with the completion, because after a timeout this function returns while the writer
    // may still answer; a promise on the stack would be gone by then.
    auto done = std::make_shared<std::promise<Result<void>>>();
    writer_->finishWriting([done](Result<void> finished) { done->set_value(std::move(finished)); });
    auto answer = done->get_future();
    if (answer.wait_for(kFinishTimeout) != std::future_status::ready) return plainError("the encoder did not finish");
    return answer.get();
  }

  std::shared_ptr<MovieWriter> writer_;
  std::shared_ptr<MovieWriterInput> input_;
  std::unique_ptr<PixelBufferAdaptor> adaptor_;
  MediaTime last_ = MediaTime::make(0, 1);
};

}  // namespace

Error movieError(MovieProblem problem, std::string words) {
  return Error{ErrorDomain::movie, static_cast<int>(problem), std::move(words)};
}

std::optional<MovieProblem> movieProblemOf(const Error& error) {
  if (error.domain != ErrorDomain::movie) return std::nullopt;
  // The check takes notAFile as the lowest value and cancelled as the highest, so a new problem
  // has to be placed between them. It also keeps a stray code from being cast to a value the enum
  // does not have.
  if (error.code < static_cast<int>(MovieProblem::notAFile) || error.code > static_cast<int>(MovieProblem::cancelled)) {
    return std::nullopt;
  }
  return static_cast<MovieProblem>(error.code);
}

const char* movieProblemName(MovieProblem problem) {
  // There is no default case, so compilers that check switches over enums can point out a problem
  // added without a name here.
  switch (problem) {
    case MovieProblem::notAFile: return "not-a-file";
    case MovieProblem::notAMovie: return "not-a-movie";
    case MovieProblem::noVideo: return "no-video";
    case MovieProblem::noDecoder: return "no-decoder";
    case MovieProblem::damaged: return "damaged";
    case MovieProblem::fileTooLarge: return "file-too-large";
    case MovieProblem::tooLong: return "too-long";
    case MovieProblem::pictureTooLarge: return "picture-too-large";
    case MovieProblem::cancelled: return "cancelled";
  }
  return "unknown";
}

// Held by both the jobs table and the block on the queue, so erasing it from the table does not
// free it under the worker. A waiting job has neither flag set, a running one has started, and one
// cancelled while waiting has done without started, which makes run() skip it.
struct MovieConverter::Job {
  JobID id = 0;
  std::string source;
  std::string destination;
  ProgressHandler progress;
  Completion completion;
  std::atomic<bool> cancelled{false};
  // guarded by Shared::mutex
  bool started = false;
  bool done = false;
};

// State shared by the converter and the blocks on its worker, which hold it by shared pointer.
struct MovieConverter::Shared {
  Post post;
  std::mutex mutex;
  // guarded by mutex
  std::map<JobID, std::shared_ptr<Job>> jobs;  // queued or running
  JobID nextID = 1;
  bool closing = false;

  // The mutex guards only the look at closing and is released before the block runs, so a handler
  // may call convert() or cancel() without deadlock. Once closing is set, blocks are dropped.
  // Without a Post the block runs on the calling thread: the worker, or whoever cancelled a
  // waiting job.
  void deliver(std::function<void()> block) {
    {
      std::lock_guard lock(mutex);
      if (closing) return;
    }
    if (post) {
      post(std::move(block));
    } else {
      block();
    }
  }
  // Moving the completion out means it is called at most once. Clearing progress frees what that
  // handler holds. This is safe without the mutex because the caller has already marked the job
  // done: either the worker has finished with it or never will start it.
  void complete(const std::shared_ptr<Job>& job, Result<ConvertedMovie> outcome) {
    Completion completion = std::move(job->completion);
    job->progress = nullptr;
    if (!completion) return;
    deliver([completion = std::move(completion), outcome = std::move(outcome)]() mutable {
      completion(std::move(outcome));
    });
  }
};

namespace {

// One job from the opened source to the finished file at `temporary`.
class Conversion {
 public:
  Conversion(MovieSource& source, const std::atomic<bool>& cancelled, std::function<void(double)> progress)
      : source_(source), cancelled_(cancelled), progress_(std::move(progress)),
        fitter_(camera::kFrameWidth, camera::kFrameHeight) {}

  Result<ConvertedMovie> run(const std::string& temporary) {
    // Each failure below leaves the temporary file where it is; convertFile() removes it.
    if (Result<void> opened = output_.open(temporary); !opened) return std::move(opened).error();
    Result<void> written = writeAll();
    if (!written) {
      output_.close();
      return std::move(written).error();
    }
    if (Result<void> finished = output_.finish(); !finished) return std::move(finished).error();
    ConvertedMovie movie;
    movie.poster = poster_;
    movie.frames = next_;
    // The length of what was written, not of the source: the frame count times the frame duration.
    movie.seconds = static_cast<double>(outputNanos(next_)) / kNanosPerSecond;
    movie.source = source_.facts();
    // LoopOutput has a video input only, so sound in the source does not reach the loop.
    movie.hadSound = movie.source.hasSound;
    return movie;
  }

 private:
  // Turns pictures at the source's own times into evenly spaced output frames. One picture is held
  // back until the next one's time is known, and then fills the output instants before that time.
  // At 1/30 s output, a 15 per second source has each picture written twice, and a 60 per second
  // source has every second picture skipped. If the first picture starts late, it also fills the
  // instants from zero.
  Result<void> writeAll() {
    av::AVFramePtr held(av_frame_alloc());
    if (!held) return plainError("there is no memory to convert the movie");
    bool holding = false;
    int64_t heldTime = 0;
    const int64_t longest = static_cast<int64_t>(kMaxMovieSeconds) * kNanosPerSecond;
    for (;;) {
      Result<const AVFrame*> next = source_.next();
      if (!next) return std::move(next).error();
      const AVFrame* picture = *next;
      if (!picture) break;
      // Checked for each picture, since the size can change in the middle of a stream, and before
      // any scaling is spent on it.
      if (picture->width > kMaxMovieSide || picture->height > kMaxMovieSide) {
        return movieError(MovieProblem::pictureTooLarge, "its pictures are larger than " +
                                                             std::to_string(kMaxMovieSide) + " × " +
                                                             std::to_string(kMaxMovieSide));
      }
      const int64_t time = source_.timeNanos(picture);
      // A file may say less than it holds: the limit counts what is really there.
      if (time > longest) {
        return movieError(MovieProblem::tooLong, "it lasts longer than the " +
                                                     std::to_string(static_cast<int>(kMaxMovieSeconds / 60)) +
                                                     " minutes a movie may last");
      }
      // Every output instant before this picture shows the held one.
      if (holding) {
        if (Result<void> shown = showUntil(held.get(), time); !shown) return shown;
      }
      av_frame_unref(held.get());
      // Takes a reference of its own, so the held picture stays valid while the source decodes the
      // next one.
      if (av_frame_ref(held.get(), picture) < 0) return plainError("there is no memory to convert the movie");
      holding = true;
      heldTime = time;
      // The fitted copy belongs to the previous picture. It is made again only when an output
      // instant needs it, so skipped pictures are never scaled.
      fitted_.reset();
    }
    if (!holding) return movieError(MovieProblem::damaged, "it is damaged: not one of its pictures can be decoded");
    // A file that breaks off fails the job even though frames were already written; no shortened
    // loop is delivered.
    if (std::string why; source_.endedEarly(&why)) return movieError(MovieProblem::damaged, why);
    // The last picture lasts as the file says; a movie of one picture still makes one frame.
    const int64_t end = heldTime + source_.durationNanos(held.get());
    // Frame 0 starts at 0 and is written only if the end is later, so an end of 0 is raised to 1
    // nanosecond when nothing has been written yet.
    return showUntil(held.get(), next_ == 0 ? std::max<int64_t>(end, 1) : end);
  }

  // Writes the held picture at every output instant before `until`.
  Result<void> showUntil(const AVFrame* picture, int64_t until) {
    // Strictly before: an instant that equals the next picture's time belongs to that next
    // picture. next_ only grows, so no instant is written twice.
    while (outputNanos(next_) < until) {
      if (!fitted_) {
        Result<Frame> fitted = fitter_.fit(picture, source_.pixelAspect(picture), source_.orientation());
        if (!fitted) return std::move(fitted).error();
        fitted_ = std::move(*fitted);
        if (!poster_) poster_ = fitted_;
      }
      // The same frame again for a slower source: a Frame is never written once handed on.
      if (Result<void> appended = output_.append(fitted_, outputTime(next_), cancelled_); !appended) return appended;
      ++next_;
      report();
    }
    return {};
  }

  // Reports whole percents, each higher than the last, so a long movie makes at most 100 calls and
  // 0 is never reported. With 300 frames of 1/30 s written from a 20 second source, the handler
  // gets 0.5. When the length is unknown, the share of the file read so far stands in.
  void report() {
    const double seconds = source_.facts().seconds;
    const double fraction = seconds > 0 ? static_cast<double>(outputNanos(next_)) / (seconds * kNanosPerSecond)
                                        : source_.fractionRead();
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
    if (percent <= reported_) return;
    reported_ = percent;
    if (progress_) progress_(percent / 100.0);
  }

  MovieSource& source_;
  const std::atomic<bool>& cancelled_;
  std::function<void(double)> progress_;
  PictureFitter fitter_;
  LoopOutput output_;
  Frame fitted_;  // the held picture, once fitted
  Frame poster_;
  int64_t next_ = 0;  // the next output frame's number
  int reported_ = 0;
};

Result<void> checkDestination(const std::string& destination) {
  struct stat info {};
  if (destination.empty() || destination.back() == '/') return posixError(EINVAL, "the loop's location names no file");
  // lstat() also finds a symbolic link whose target is missing, which would block the name as
  // well. This check spares a long conversion that could not be stored; the rename in putInPlace()
  // still decides, as a file may appear meanwhile.
  if (::lstat(destination.c_str(), &info) == 0) return posixError(EEXIST, "a file already exists at " + destination);
  const std::string folder = folderOf(destination);
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return posixError(ENOENT, "the folder " + folder + " does not exist");
  }
  return {};
}

Result<ConvertedMovie> convertFile(const std::string& sourcePath, const std::string& destination,
                                   const std::atomic<bool>& cancelled, std::function<void(double)> progress) {
  if (Result<void> free = checkDestination(destination); !free) return std::move(free).error();
  Result<std::unique_ptr<MovieSource>> source = MovieSource::open(sourcePath, &cancelled);
  if (!source) return std::move(source).error();
  const std::string temporary = temporaryBeside(destination);
  // The Conversion is a temporary, so it and its writer are gone at the end of this statement,
  // before the source it refers to is closed and before the file is renamed or removed.
  Result<ConvertedMovie> converted = Conversion(**source, cancelled, std::move(progress)).run(temporary);
  source->reset();
  // Catches a cancel that came after the last wait or read. From here on a cancel no longer
  // changes the outcome, and the loop is delivered.
  if (converted && cancelled) converted = movieError(MovieProblem::cancelled, "the conversion was cancelled");
  if (converted) {
    if (Result<void> placed = putInPlace(temporary, destination); !placed) converted = std::move(placed).error();
  }
  if (!converted) {
    ::unlink(temporary.c_str());
    return converted;
  }
  converted->movie = destination;
  return converted;
}

}  // namespace

MovieConverter::MovieConverter(Post post)
    : shared_(std::make_shared<Shared>()),
      worker_(std::make_unique<dispatch::DispatchQueue>("tamberlo.conv", dispatch::QoS::Background)) {
  // Set before any job can be queued and not changed afterwards, so deliver() reads it without the
  // mutex.
  shared_->post = std::move(post);
}

MovieConverter::~MovieConverter() {
  {
    // The lock must end before the worker is reset: run() needs the mutex to finish its job, and
    // waiting for it while holding the mutex would deadlock. With closing set, jobs still in the
    // table get no completion call.
    std::lock_guard lock(shared_->mutex);
    shared_->closing = true;
    for (auto& [id, job] : shared_->jobs) job->cancelled = true;
  }
  // Waits for the running job, which stops within a frame and removes its file.
  worker_.reset();
}

// Returns at once; even a bad path or an existing destination is told through the completion.
// Since the worker may be quick, a handler can run before the caller has received the id.
MovieConverter::JobID MovieConverter::convert(std::string source, std::string destination, ProgressHandler progress,
                                              Completion completion) {
  auto job = std::make_shared<Job>();
  job->source = std::move(source);
  job->destination = std::move(destination);
  job->progress = std::move(progress);
  job->completion = std::move(completion);
  {
    std::lock_guard lock(shared_->mutex);
    // Ids count up from 1, so 0 names no job. The job enters the table before it is queued, so
    // run() always finds its entry to erase.
    job->id = shared_->nextID++;
    shared_->jobs.emplace(job->id, job);
  }
  worker_->async([shared = shared_, job] { run(shared, job); });
  return job->id;
}

void MovieConverter::cancel(JobID id) {
  std::shared_ptr<Job> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->jobs.find(id);
    if (found == shared_->jobs.end()) return;
    found->second->cancelled = true;
    if (found->second->started) return;  // the worker notices within a frame
    dropped = found->second;
    // The block is still on the queue; this flag makes run() return without converting or
    // completing a second time.
    dropped->done = true;
    shared_->jobs.erase(found);
  }
  // Outside the lock, because deliver() takes the same mutex, which is not recursive.
  shared_->complete(dropped, movieError(MovieProblem::cancelled, "the conversion was cancelled"));
}

void MovieConverter::cancelAll() {
  // The ids are copied first because cancel() locks the mutex and erases from the table. A job
  // that ends in between is simply not found.
  std::vector<JobID> ids;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& [id, job] : shared_->jobs) ids.push_back(id);
  }
  for (JobID id : ids) cancel(id);
}

void MovieConverter::run(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Job>& job) {
  {
    std::lock_guard lock(shared->mutex);
    if (job->done) return;
    job->started = true;
  }
  lowerPriority();
  const auto started = std::chrono::steady_clock::now();
  auto progress = [shared, job](double fraction) {
    if (job->cancelled || !job->progress) return;
    // The handler is copied into the block, so a progress call still waiting in the Post stays
    // valid after complete() has cleared the job's own.
    shared->deliver([handler = job->progress, fraction] { handler(fraction); });
  };
  Result<ConvertedMovie> outcome = convertFile(job->source, job->destination, job->cancelled, progress);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A cancelled job writes no log line, as it is no failure of the movie.
  if (outcome) {
    converterLog().notice("movie %s converted to %s: %" PRId64 " frames in %.1f s", job->source.c_str(),
                    job->destination.c_str(), outcome->frames, seconds);
  } else if (movieProblemOf(outcome.error()) != MovieProblem::cancelled) {
    converterLog().error("cannot convert %s: %s", job->source.c_str(), outcome.error().message.c_str());
  }
  {
    std::lock_guard lock(shared->mutex);
    job->done = true;
    // Erased before the completion runs, so a cancel() from inside that handler finds nothing and
    // does nothing.
    shared->jobs.erase(job->id);
  }
  shared->complete(job, std::move(outcome));
}

// Runs on the caller's thread and has no cancel flag, so it blocks for as long as opening the
// source takes. The source is closed again on return.
Result<MovieFacts> MovieConverter::examine(const std::string& source) {
  Result<std::unique_ptr<MovieSource>> opened = MovieSource::open(source, nullptr);
  if (!opened) return std::move(opened).error();
  return (*opened)->facts();
}

}  // namespace tamberlo::media
