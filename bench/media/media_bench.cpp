// Encoding and loop-playback costs at 1280 × 720, against the ffmpeg tool doing the same work
// with one thread in the same run. Prints medians of a few runs.
//
// Like with like: the reference rows run FFmpeg's libraries in this process on the same frames
// from memory, with our writer's settings (BGRA to 4:2:0 by libswscale, libx264 with one thread,
// no B-frames, 8 Mbit/s, QuickTime muxing), one row per preset. Both sides count the conversion,
// the encode and the muxing and nothing else (the ffmpeg tool would add its start-up and reading
// raw frames from disk, and picks 4:4:4 for BGRA input unless told).
//
//   bench_media [frames]   (default 90: a 3-second loop at 30 frames per second)
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "platform/media/looping_player.h"
#include "platform/media/movie_encoder.h"
#include "platform/media/movie_writer.h"
#include "platform/media/pixel_buffer_adaptor.h"
#include "tests/media/movie_fixtures.h"

namespace {

using namespace tamberlo;
using Clock = std::chrono::steady_clock;

// Measures CPU and wall time per frame for encoding and loop playback, in rows that can be set
// side by side. `main` has ffmpeg make raw frames, loads them into memory once and hands the same
// vector to `libavEncode` for each preset and to `writeMovie`. The movie that `writeMovie` leaves
// behind is then decoded through `commandCost` and played by `playLoop`, so encoding has to come
// before playback. The timed functions return a `Cost`, and `medianOf` repeats them, except for
// the single real-time encode.
constexpr int kWidth = 1280, kHeight = 720;
// The frame period serves both as the pace of the real-time encode and as the divisor of the "%
// core" column. It has to agree with the literal 30s in the timestamps below.
constexpr double kFrameMs = 1000.0 / 30;
constexpr int kRepeats = 3;

// Sums user and system time over all threads. With `RUSAGE_CHILDREN` a child counts only once it
// has been waited for, which `std::system` does before it returns.
double cpuSeconds(int who) {
  rusage usage {};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes its own copy, so sorting leaves the caller's order alone. With three runs it picks index
// 1, the middle value; the vector must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// What "per frame" divides by is up to the function that fills this in: input frames, frames
// written or frames handed out.
struct Cost {
  double cpuMs = 0;   // CPU per frame
  double wallMs = 0;  // wall clock per frame
};

// CPU and wall time of a shell command, per frame.
Cost commandCost(const std::string& command, int frames) {
  const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
  const auto wall0 = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  return {(cpuSeconds(RUSAGE_CHILDREN) - cpu0) * 1000 / frames, wall * 1000 / frames};
}

// CPU and wall medians are taken separately, so the pair may mix two runs: (5, 9), (6, 7) and (7,
// 8) give CPU 6 and wall 8.
Cost medianOf(const std::function<Cost()>& run) {
  std::vector<double> cpu, wall;
  for (int i = 0; i < kRepeats; ++i) {
    const Cost c = run();
    cpu.push_back(c.cpuMs);
    wall.push_back(c.wallMs);
  }
  return {median(cpu), median(wall)};
}

// The file is bare pixels without a header, 4 bytes each, so frames are told apart by size alone:
// 1280 × 720 × 4 = 3,686,400 bytes. The size must match what `main` asks of ffmpeg.
std::vector<media::Frame> loadFrames(const std::string& raw, int frames) {
  std::vector<media::Frame> out;
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> row(kWidth * 4);
  for (int i = 0; i < frames; ++i) {
    media::Frame frame = media::PixelBufferPool::shared().create(kWidth, kHeight).value();
    media::PixelBufferLock lock(frame, media::kLockNone);
    // Read row by row, because the buffer's rows may be longer than the 5120 bytes of pixels that
    // the file holds for each.
    for (int y = 0; y < kHeight; ++y) in.read(reinterpret_cast<char*>(lock.data() + y * frame->bytesPerRow()), kWidth * 4);
    out.push_back(frame);
  }
  return out;
}

// Writes the frames at 30 per second; in real-time mode it paces them as a camera would and counts
// the ones the input was not ready for.
Cost writeMovie(const std::vector<media::Frame>& frames, const std::string& path, bool realTime, int* dropped) {
  // Repeated runs use the same path, so the previous run's movie is removed first.
  std::remove(path.c_str());
  auto writer = media::MovieWriter::create(path, media::FileType::QuickTimeMovie).value();
  auto input =
      media::MovieWriterInput::create(media::MediaType::Video, {media::VideoCodec::H264, kWidth, kHeight, 8000000})
          .value();
  input->setExpectsMediaDataInRealTime(realTime);
  writer->addInput(input);
  media::PixelBufferAdaptor adaptor(input);
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const auto wall0 = Clock::now();
  if (!writer->startWriting()) std::fprintf(stderr, "writer failed\n");
  writer->startSessionAtSourceTime(media::MediaTime::make(0, 30));
  int lost = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (realTime) {
      // Each deadline is counted from `wall0`, not from the previous frame, so lateness does not
      // add up: frame 30 is due at 1,000,000 µs however late frame 29 was.
      std::this_thread::sleep_until(wall0 + std::chrono::microseconds(static_cast<int64_t>(i * kFrameMs * 1000)));
      // An input that is not ready loses the frame without an append being tried. Timestamps come
      // from the index, so a lost frame leaves a gap and the later ones keep their times.
      if (!input->isReadyForMoreMediaData() || !adaptor.appendPixelBuffer(frames[i], media::MediaTime::make(i, 30))) ++lost;
    } else {
      while (!input->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      // Here the loop waits until the input is ready, so a frame counts as lost only if the append
      // itself is refused.
      if (!adaptor.appendPixelBuffer(frames[i], media::MediaTime::make(i, 30))) ++lost;
    }
  }
  input->markAsFinished();
  writer->endSessionAtSourceTime(media::MediaTime::make(frames.size(), 30));
  // `finishWriting` reports through a callback, so the promise holds this thread until the movie
  // is finished and the work still outstanding is included in the times. The wait also keeps
  // `done` alive for the callback, which captures it by reference.
  std::promise<Result<void>> done;
  writer->finishWriting([&](Result<void> finished) { done.set_value(std::move(finished)); });
  const Result<void> finished = done.get_future().get();
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  if (dropped) *dropped = lost;
  if (!finished) std::fprintf(stderr, "writer failed: %s\n", finished.error().message.c_str());
  // Per frame actually written: in real time the dropped ones cost nothing.
  const double written = std::max<double>(1, frames.size() - lost);
  // With 90 frames, 10 of them lost and 0.4 s of CPU, this gives 400 / 80 = 5 ms of CPU per frame.
  // Wall time is still divided by all 90, since the pacing spends time on lost frames too.
  return {(cpuSeconds(RUSAGE_SELF) - cpu0) * 1000 / written, wall * 1000 / frames.size()};
}

// The same encode with FFmpeg's libraries called directly, on this thread, as the reference.
Cost libavEncode(const std::vector<media::Frame>& frames, const std::string& path, const char* preset) {
  std::remove(path.c_str());
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const auto wall0 = Clock::now();
  AVFormatContext* format = nullptr;
  avformat_alloc_output_context2(&format, nullptr, "mov", path.c_str());
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = kWidth;
  c->height = kHeight;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, 30};
  c->framerate = AVRational{30, 1};
  c->bit_rate = 8000000;
  c->max_b_frames = 0;
  c->thread_count = 1;
  c->colorspace = AVCOL_SPC_BT709;
  // Has to be set before `avcodec_open2`: the encoder then puts its parameter sets in the
  // extradata, which the QuickTime header needs, instead of in the stream.
  if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", preset, 0);
  avcodec_open2(c, codec, &options);
  // `avcodec_open2` leaves the options it did not use in the dictionary, which stays ours to free.
  av_dict_free(&options);
  AVStream* stream = avformat_new_stream(format, nullptr);
  // Copied after opening, because the extradata exists only from then on.
  avcodec_parameters_from_context(stream->codecpar, c);
  stream->time_base = c->time_base;
  avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (avformat_write_header(format, nullptr) < 0) std::fprintf(stderr, "libav reference: no header\n");
  SwsContext* scaler =
      sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const int* table = sws_getCoefficients(SWS_CS_ITU709);
  // Full-range RGB in, limited-range BT.709 out, matching the `colorspace` tag set on the encoder;
  // the tag alone converts nothing. The last three values are neutral: brightness 0, and contrast
  // and saturation 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(scaler, table, 1, table, 0, 0, 1 << 16, 1 << 16);
  AVFrame* yuv = av_frame_alloc();
  yuv->format = c->pix_fmt;
  yuv->width = kWidth;
  yuv->height = kHeight;
  av_frame_get_buffer(yuv, 0);
  AVPacket* packet = av_packet_alloc();
  // One frame sent may yield no packet or several, so this reads until the encoder has nothing
  // more to give. It is used after each frame and again for the flush.
  auto drain = [&] {
    while (avcodec_receive_packet(c, packet) == 0) {
      // The muxer may replace the stream's time base when it writes the header, so timestamps are
      // converted from the codec's 1/30: with a stream at 1/15360, pts 30 becomes 15360.
      av_packet_rescale_ts(packet, c->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // Takes over the packet's data and leaves the packet blank, so the same one can be filled
      // again.
      av_interleaved_write_frame(format, packet);
    }
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    media::PixelBufferLock lock(frames[i], media::kLockReadOnly);
    const uint8_t* source[4] = {lock.data(), nullptr, nullptr, nullptr};
    const int stride[4] = {static_cast<int>(frames[i]->bytesPerRow()), 0, 0, 0};
    // The encoder may still hold a reference to the last picture; this gives `yuv` a buffer of its
    // own before it is overwritten.
    av_frame_make_writable(yuv);
    sws_scale(scaler, source, stride, 0, kHeight, yuv->data, yuv->linesize);
    yuv->pts = static_cast<int64_t>(i);
    avcodec_send_frame(c, yuv);
    drain();
  }
  // A null frame puts the encoder in flush mode. The packets it held back must be written before
  // the trailer, which completes the movie's index.
  avcodec_send_frame(c, nullptr);
  drain();
  av_write_trailer(format);
  av_packet_free(&packet);
  av_frame_free(&yuv);
  sws_freeContext(scaler);
  avcodec_free_context(&c);
  // Freeing the format context does not close a file opened with `avio_open`, so it is closed
  // first.
  avio_closep(&format->pb);
  avformat_free_context(format);
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  return {(cpuSeconds(RUSAGE_SELF) - cpu0) * 1000 / frames.size(), wall * 1000 / frames.size()};
}

// Plays the loop for `seconds`, pulled at 60 Hz as the stage's timer does.
Cost playLoop(const std::string& path, double seconds, int* handedOut) {
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  const auto wall0 = Clock::now();
  int frames = 0;
  {
    // The inner block destroys the player before the clocks are read, so its teardown is part of
    // the cost.
    media::LoopingPlayer player(path, kWidth, kHeight);
    player.play();
    const auto end = wall0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int tick = 1; Clock::now() < end; ++tick) {
      const media::MediaTime t = player.itemTimeForHostTime(media::hostTimeNow());
      if (player.hasNewPixelBufferForItemTime(t) && player.copyPixelBufferForItemTime(t)) ++frames;
      // Deadlines again count from the start: tick 1 is due at 16,666 µs and tick 60 at exactly
      // one second.
      std::this_thread::sleep_until(wall0 + std::chrono::microseconds(tick * 1000000 / 60));
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  *handedOut = frames;
  // Divides by the frames handed out, not by the pulls, about half of which find nothing new in a
  // 30 fps loop. The floor of 1 avoids dividing by zero when no frame came.
  return {(cpuSeconds(RUSAGE_SELF) - cpu0) * 1000 / std::max(frames, 1), wall * 1000 / std::max(frames, 1)};
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

}  // namespace

int main(int argc, char** argv) {
  // At least 30 frames; an argument that is not a number reads as 0 and so becomes 30 too.
  const int frames = argc > 1 ? std::max(30, std::atoi(argv[1])) : 90;
  // The final 0 keeps a level already set in the environment.
  setenv("TAMBERLO_LOG_LEVEL", "warning", 0);  // libx264's closing statistics would bury the figures
  testing::TempFolder dir;
  const std::string raw = dir.file("camera.bgra");
  const std::string q = testing::shellQuote(raw);
  // Camera-like content: moving test picture with sensor noise, which is what makes encoding costly.
  if (std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30,noise=alls=12:allf=t -frames:v " +
                   std::to_string(frames) + " -pix_fmt bgra -f rawvideo " + q + " </dev/null").c_str()) != 0) {
    std::fprintf(stderr, "cannot make the input with ffmpeg\n");
    return 1;
  }
  const auto input = loadFrames(raw, frames);
  std::printf("Encoding %d frames of 1280x720 BGRA, H.264 8 Mbit/s, medians of %d runs\n", frames, kRepeats);
  std::printf("%-40s %10s %10s %12s\n", "", "CPU ms/fr", "wall ms/fr", "% core@30fps");
  auto row = [](const std::string& name, const Cost& c) {
    // The last column is the share of a frame period spent on CPU: 5 ms of 33.3 ms is 15%.
    std::printf("%-40s %10.2f %10.2f %11.0f%%\n", name.c_str(), c.cpuMs, c.wallMs, 100 * c.cpuMs / kFrameMs);
  };
  std::vector<std::pair<std::string, Cost>> references;
  for (const char* preset : {"ultrafast", "superfast", "veryfast", "faster", "medium"}) {
    const Cost cost = medianOf([&] { return libavEncode(input, dir.file(std::string("libav-") + preset + ".mov"), preset); });
    references.emplace_back(preset, cost);
    row(std::string("libav from memory, 4:2:0, 1 thread, ") + preset, cost);
  }
  const std::string loop = dir.file("loop.mov");
  const Cost ours = medianOf([&] { return writeMovie(input, loop, false, nullptr); });
  row(std::string("MovieWriter (") + media::MovieEncoder::kPreset + "), as fast as it can", ours);
  // Looks up the reference with the writer's own preset; if none of the five matches, no ratio is
  // printed.
  for (const auto& [preset, cost] : references)
    if (preset == media::MovieEncoder::kPreset)
      std::printf("  MovieWriter / libav at the same preset: %.2f x the CPU per frame\n", ours.cpuMs / cost.cpuMs);
  int dropped = 0;
  // Run once, so this row is not a median.
  const Cost realTime = writeMovie(input, dir.file("realtime.mov"), true, &dropped);
  row("MovieWriter, real time at 30 fps", realTime);
  std::printf("  frames not taken in real time: %d of %d (load average now %s)\n\n", dropped, frames, loadAverage().c_str());

  writeMovie(input, loop, false, nullptr);
  std::printf("Playing the %d-frame loop at 30 fps (pulled at 60 Hz), medians of %d runs\n", frames, kRepeats);
  std::printf("%-40s %10s %10s %12s\n", "", "CPU ms/fr", "wall ms/fr", "% core@30fps");
  row("ffmpeg -threads 1 ... -vf format=bgra -f null", medianOf([&] {
        return commandCost("ffmpeg -v error -threads 1 -i " + testing::shellQuote(loop) +
                               " -vf format=bgra -f null - </dev/null",
                           frames);
      }));
  int handed = 0;
  // Time for two passes: 90 frames give 6 s, in which about 180 frames should be handed out.
  const double seconds = 2.0 * frames / 30;
  // `handed` is overwritten by each run, so the count printed below is that of the last one.
  const Cost play = medianOf([&] { return playLoop(loop, seconds, &handed); });
  row("LoopingPlayer, 2 loops in real time", play);
  std::printf("  frames handed out in the last run: %d (expected about %d)\n", handed, 2 * frames);
  return 0;
}
