/*
 * Exercises the movie writer end to end by encoding generated pictures into files in a temporary
 * folder and checking the result with ffprobe and ffmpeg rather than through the writer itself.
 * Tests that write pictures follow one order: create the writer, add an input, start writing,
 * start a session, append frames, mark the input finished, then finish. Most of the remaining
 * tests break a step of that order or hand in unusable values and expect a refusal. Frames come
 * either from the synthetic camera, delivered on a capture queue, or from numbered test pictures
 * appended directly. Completion is asynchronous, so a shared helper turns it into a blocking call
 * with a time limit.
 */
#include "platform/media/movie_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/capture/capture_device_input.h"
#include "platform/capture/capture_session.h"
#include "platform/capture/device_discovery.h"
#include "platform/capture/video_data_output.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/media/pixel_buffer_adaptor.h"
#include "tests/media/movie_fixtures.h"

namespace tamberlo::media {
namespace {

using testing::TempFolder;

// The size has to agree with the 1280 and 720 written out in the block comparisons and with the
// default size of the test pictures, so change them together.
const VideoOutputSettings kLoopSettings{VideoCodec::H264, 1280, 720, 8000000};

// What the writer accepted, kept so that the finished file can be compared with it. The values in
// `times` are also the keys of `blocks`, which lets the n-th decoded picture be matched through
// its time.
struct Recorded {
  std::vector<int64_t> times;                      // accepted presentation times, camera timescale
  std::map<int64_t, std::vector<uint8_t>> blocks;  // block means of each accepted picture
  // Stays at the last accepted frame even when later ones are dropped, because the session's end
  // is worked out from it.
  MediaTime lastWritten;
};

// Records `seconds` of the synthetic camera through the writer, as the loop recorder does: on the
// capture queue, real-time input, movie time zero at the first frame, dropping frames the input
// is not ready for.
Recorded recordFromTestCamera(MovieWriter& writer, const std::shared_ptr<MovieWriterInput>& input, double seconds) {
  capture::DiscoveryEnvironment environment;
  // A device folder that does not exist keeps real cameras out of the list, so that the synthetic
  // one is expected to be the only device.
  environment.devDir = "/nonexistent";
  environment.testCamera = "pattern";
  const auto devices = capture::DeviceDiscoverySession::devices(environment);
  EXPECT_EQ(devices.size(), 1u);
  auto deviceInput = capture::CaptureDeviceInput::create(devices.at(0));
  EXPECT_TRUE(deviceInput) << deviceInput.error().message;
  // GoogleTest's fatal assertions need a function returning void, so this helper leaves by hand.
  // The empty result then fails the caller's check on the number of frames.
  if (!deviceInput) return {};
  auto output = std::make_shared<capture::VideoDataOutput>();
  dispatch::DispatchQueue queue("tamberlo.test.capture", dispatch::QoS::UserInitiated);
  PixelBufferAdaptor adaptor(input);
  Recorded recorded;
  std::optional<MediaTime> first;
  std::promise<void> done;
  bool finished = false;
  output->setSink(
      capture::callbackSink([&](const SampleBufferRef& sample) {
        // Frames can still arrive between the end of the recording and stopRunning(). Without this
        // flag a later one would call set_value() again, which throws.
        if (finished) return;
        const MediaTime time = sample->timing.presentationTimeStamp;
        if (!first) {
          // The writer is started by the first frame rather than beforehand, so the movie does not
          // begin with the camera's start-up time. That frame gets t = 0, which is where the
          // session begins.
          first = time;
          EXPECT_TRUE(writer.startWriting());
          writer.startSessionAtSourceTime(MediaTime::make(0, 1));
        }
        const MediaTime t = time - *first;
        // The frame that reaches the limit is not recorded. At 30 fps and 3 s the last one written
        // is therefore near 2.967 s, and one more frame length brings the movie to about 3 s.
        if (t.seconds() >= seconds) {
          finished = true;
          done.set_value();
          return;
        }
        // Asked before the block means are computed, so a frame that will be dropped costs next to
        // nothing on the capture queue.
        if (!input->isReadyForMoreMediaData()) return;
        std::vector<uint8_t> blocks;
        {
          // The lock covers only the reading of the pixels and is released before the same buffer
          // is handed to the encoder.
          PixelBufferLock lock(sample->imageBuffer, kLockReadOnly);
          blocks = testing::blockMeans(lock.data(), sample->imageBuffer->bytesPerRow(), 1280, 720);
        }
        // Only a successful append is recorded. A frame refused here must be missing from the
        // expected times too, or the comparison with the file would shift.
        if (adaptor.appendPixelBuffer(sample->imageBuffer, t)) {
          recorded.times.push_back(t.value);
          recorded.blocks[t.value] = std::move(blocks);
          recorded.lastWritten = t;
        }
      }),
      &queue);
  capture::CaptureSession session;
  session.beginConfiguration();
  session.addInput(*deviceInput);
  session.addOutput(output);
  session.commitConfiguration();
  EXPECT_TRUE(session.startRunning());
  // The limit is there so that a silent camera fails the test instead of hanging it. The check is
  // not fatal, so the session is still stopped below.
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  session.stopRunning();
  // The sink refers to locals of this function. The empty block waits its turn behind callbacks
  // already queued, so that none of them runs after the function has returned.
  queue.sync([] {});
  return recorded;
}

// How the writer finished, or a time-out.
Result<void> finish(MovieWriter& writer) {
  // Carries the completion's thread along with its result, so that the caller can check that it
  // was not called back on its own thread.
  std::promise<std::pair<Result<void>, std::thread::id>> done;
  writer.finishWriting(
      [&](Result<void> finished) { done.set_value({std::move(finished), std::this_thread::get_id()}); });
  auto future = done.get_future();
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return posixError(ETIMEDOUT, "no answer");
  auto [finished, thread] = future.get();
  EXPECT_NE(thread, std::this_thread::get_id()) << "the completion must run on another thread";
  return finished;
}

TEST(MovieWriterTest, RecordsTheTestCameraIntoAQuickTimeMovieWithItsOwnTimes) {
  TempFolder dir;
  const std::string path = dir.file("loop.mov");
  auto created = MovieWriter::create(path, FileType::QuickTimeMovie);
  ASSERT_TRUE(created) << created.error().message;
  const std::shared_ptr<MovieWriter> writer = *created;
  auto made = MovieWriterInput::create(MediaType::Video, kLoopSettings);
  ASSERT_TRUE(made) << made.error().message;
  const std::shared_ptr<MovieWriterInput> input = *made;
  input->setExpectsMediaDataInRealTime(true);
  ASSERT_TRUE(writer->canAddInput(input));
  writer->addInput(input);
  // One input is already attached, so a second video input has to be turned down.
  EXPECT_FALSE(writer->canAddInput(MovieWriterInput::create(MediaType::Video, kLoopSettings).value()));

  const Recorded recorded = recordFromTestCamera(*writer, input, 3.0);
  // 3 s at 30 fps makes about 90 frames, so 60 leaves room for a third of them to be dropped.
  ASSERT_GE(recorded.times.size(), 60u) << "a 30 fps camera over 3 s, even with some frames dropped";
  input->markAsFinished();
  // A frame has no length of its own here, so the last one is given 1/30 s by ending the session
  // that much later. The duration check below relies on it.
  const MediaTime end = recorded.lastWritten + MediaTime::make(1, 30);
  writer->endSessionAtSourceTime(end);
  const Result<void> finished = finish(*writer);
  ASSERT_TRUE(finished) << finished.error().message;
  ASSERT_EQ(writer->status(), MovieWriterStatus::Completed);
  EXPECT_EQ(writer->outputLocation(), path);

  const auto format = testing::probe(path, "format=format_name,duration:format_tags=major_brand");
  EXPECT_EQ(format.find("TAG:major_brand")->second.substr(0, 2), "qt");
  EXPECT_NE(format.find("format_name")->second.find("mov"), std::string::npos);
  EXPECT_NEAR(std::stod(format.find("duration")->second), end.seconds(), 0.002);
  EXPECT_NEAR(end.seconds(), 3.0, 0.1);

  const auto streams = testing::probe(path, "stream=codec_type,codec_name,width,height,time_base");
  EXPECT_EQ(streams.count("codec_type"), 1u) << "one track";
  EXPECT_EQ(streams.find("codec_type")->second, "video");
  EXPECT_EQ(streams.find("codec_name")->second, "h264");
  EXPECT_EQ(streams.find("width")->second, "1280");
  EXPECT_EQ(streams.find("height")->second, "720");
  // The camera's microsecond clock is kept, so every time below is exactly the one appended.
  EXPECT_EQ(streams.find("time_base")->second, "1/1000000");
  // The packets are listed in file order while the recorded times only rise, so this also fails if
  // the encoder stores pictures in another order than they are shown.
  EXPECT_EQ(testing::probePacketTimes(path), recorded.times);

  // Decoded back, each picture shows what was written at its time.
  const size_t frameBytes = 1280 * 720 * 4;
  // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the rate, which would
  // break the one-to-one match with the recorded times. Input comes from /dev/null so that ffmpeg
  // does not read the test's own stdin.
  FILE* pipe = popen(("ffmpeg -v error -i " + testing::shellQuote(path) +
                      " -fps_mode passthrough -enc_time_base -1 -f rawvideo -pix_fmt bgra - </dev/null").c_str(), "r");
  ASSERT_TRUE(pipe);
  std::vector<uint8_t> picture(frameBytes);
  size_t index = 0;
  double worstMean = 0;
  // A full picture is 1280 × 720 × 4 = 3,686,400 bytes. A shorter read means the end of the stream
  // and ends the loop.
  while (fread(picture.data(), 1, frameBytes, pipe) == frameBytes) {
    // Has to be fatal, since the index is used to look up the recorded time just below.
    ASSERT_LT(index, recorded.times.size());
    const auto decoded = testing::blockMeans(picture.data(), 1280 * 4, 1280, 720);
    const auto& written = recorded.blocks.at(recorded.times[index]);
    double sum = 0;
    int worst = 0;
    // Each picture gives 32 × 18 blocks × 3 channels = 1,728 values. The worst single difference
    // catches a wrong or misplaced picture, while the mean catches a slight shift in colour over
    // the whole of it.
    for (size_t i = 0; i < decoded.size(); ++i) {
      const int d = std::abs(int(decoded[i]) - int(written[i]));
      sum += d;
      worst = std::max(worst, d);
    }
    SCOPED_TRACE(index);
    EXPECT_LT(worst, 40) << "a block shows something else";
    worstMean = std::max(worstMean, sum / decoded.size());
    ++index;
  }
  pclose(pipe);
  // Catches pictures missing at the end, which the loop alone would not notice.
  EXPECT_EQ(index, recorded.times.size());
  EXPECT_LT(worstMean, 4.0);
}

TEST(MovieWriterTest, KeepsTimesExactInASmallTimescale) {
  TempFolder dir;
  const std::string path = dir.file("ntsc.mov");
  // 1001/30000 spacing: a timescale the muxer cannot use as it is, and must scale exactly.
  ASSERT_TRUE(testing::writePatternMovie(path, 12, 30000, 1001));
  const auto streams = testing::probe(path, "stream=time_base,nb_frames");
  EXPECT_EQ(streams.find("nb_frames")->second, "12");
  const std::string timeBase = streams.find("time_base")->second;
  const int64_t den = std::stoll(timeBase.substr(timeBase.find('/') + 1));
  // The file may use a multiple of the requested timescale, but no other value, or the times would
  // need rounding.
  ASSERT_EQ(den % 30000, 0) << timeBase;
  const auto times = testing::probePacketTimes(path);
  ASSERT_EQ(times.size(), 12u);
  // With a time base of 1/60000, for example, the factor is 2 and the second frame must be at 1 ×
  // 1001 × 2 = 2002.
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], int64_t(i) * 1001 * (den / 30000));
}

TEST(MovieWriterTest, RefusesLocationsItCannotWriteTo) {
  TempFolder dir;
  const std::string existing = dir.file("existing.mov");
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // writer is created.
  std::ofstream(existing) << "x";
  struct Case {
    const char* name;
    std::string location;
  } cases[] = {
      {"existing file", existing},
      {"missing folder", dir.file("missing/loop.mov")},
      {"no name", ""},
      {"folder", dir.path() + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto writer = MovieWriter::create(c.location, FileType::QuickTimeMovie);
    ASSERT_FALSE(writer);
    EXPECT_FALSE(writer.error().message.empty());
  }
}

TEST(MovieWriterTest, RefusesUnusableOutputSettings) {
  // Each row differs from the usable settings in one value, so a refusal can only come from that
  // value: a width of zero, an odd width, or a last field of zero.
  const VideoOutputSettings bad[] = {
      {VideoCodec::H264, 0, 720, 8000000},
      {VideoCodec::H264, 1281, 720, 8000000},
      {VideoCodec::H264, 1280, 720, 0},
  };
  for (const auto& settings : bad) {
    const auto input = MovieWriterInput::create(MediaType::Video, settings);
    ASSERT_FALSE(input);
    EXPECT_FALSE(input.error().message.empty());
  }
}

TEST(MovieWriterTest, RefusesFramesOutOfOrderOrOutsideASession) {
  TempFolder dir;
  auto writer = MovieWriter::create(dir.file("order.mov"), FileType::QuickTimeMovie).value();
  auto input = MovieWriterInput::create(MediaType::Video, kLoopSettings).value();
  writer->addInput(input);
  PixelBufferAdaptor adaptor(input);
  const Frame frame = testing::patternFrame(0);
  EXPECT_FALSE(adaptor.appendPixelBuffer(frame, MediaTime::make(0, 600))) << "not started";
  ASSERT_TRUE(writer->startWriting());
  EXPECT_FALSE(input->isReadyForMoreMediaData()) << "no session yet";
  EXPECT_FALSE(adaptor.appendPixelBuffer(frame, MediaTime::make(0, 600))) << "no session";
  writer->startSessionAtSourceTime(MediaTime::make(10, 600));
  EXPECT_FALSE(adaptor.appendPixelBuffer(frame, MediaTime::make(5, 600))) << "before the session";
  // These two use a time that would be accepted or no valid time at all. The append that follows
  // succeeds at 10/600, which shows that a refused call does not use up its time.
  EXPECT_FALSE(adaptor.appendPixelBuffer(nullptr, MediaTime::make(10, 600)));
  EXPECT_FALSE(adaptor.appendPixelBuffer(frame, MediaTime::invalid()));
  EXPECT_TRUE(adaptor.appendPixelBuffer(frame, MediaTime::make(10, 600)));
  while (!input->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The wait above rules out a full backlog, so the refusal can only be due to the repeated time.
  EXPECT_FALSE(adaptor.appendPixelBuffer(frame, MediaTime::make(10, 600))) << "same time again";
  EXPECT_TRUE(adaptor.appendPixelBuffer(frame, MediaTime::make(30, 600)));
  input->markAsFinished();
  EXPECT_FALSE(input->isReadyForMoreMediaData());
  EXPECT_FALSE(adaptor.appendPixelBuffer(frame, MediaTime::make(50, 600))) << "after markAsFinished";
  EXPECT_TRUE(finish(*writer));
  EXPECT_EQ(writer->status(), MovieWriterStatus::Completed);
  // Only the frames at 10/600 and 30/600 were accepted, and none of the refused ones may show up
  // in the file.
  EXPECT_EQ(testing::probePacketTimes(dir.file("order.mov")).size(), 2u);
}

TEST(MovieWriterTest, RealTimeInputIsNotReadyWhileTheEncoderIsBehind) {
  TempFolder dir;
  auto writer = MovieWriter::create(dir.file("rt.mov"), FileType::QuickTimeMovie).value();
  auto input = MovieWriterInput::create(MediaType::Video, kLoopSettings).value();
  input->setExpectsMediaDataInRealTime(true);
  writer->addInput(input);
  PixelBufferAdaptor adaptor(input);
  ASSERT_TRUE(writer->startWriting());
  writer->startSessionAtSourceTime(MediaTime::make(0, 30));
  // Far faster than any encoder: the input must push back instead of queueing them all. The
  // pictures are drawn first, so that drawing them does not give the encoder time to catch up.
  std::vector<Frame> frames;
  for (int i = 0; i < 20; ++i) frames.push_back(testing::patternFrame(i));
  int accepted = 0, refused = 0, notReady = 0;
  for (int i = 0; i < 20; ++i) {
    // Readiness is only counted and the append is tried regardless, to show that the input itself
    // refuses a frame when the caller ignores the answer.
    if (!input->isReadyForMoreMediaData()) ++notReady;
    adaptor.appendPixelBuffer(frames[i], MediaTime::make(i, 30)) ? ++accepted : ++refused;
  }
  EXPECT_GE(accepted, 1);
  EXPECT_GE(notReady, 10);
  EXPECT_GE(refused, 10) << "frames beyond the backlog are refused, not queued";
  input->markAsFinished();
  EXPECT_TRUE(finish(*writer));
  EXPECT_EQ(writer->status(), MovieWriterStatus::Completed);
  // A frame reported as accepted must reach the file even though the encoder was behind, and a
  // refused one must not.
  EXPECT_EQ(int(testing::probePacketTimes(dir.file("rt.mov")).size()), accepted);
}

TEST(MovieWriterTest, FailsWithADescriptionWhenNothingWasWritten) {
  TempFolder dir;
  auto writer = MovieWriter::create(dir.file("empty.mov"), FileType::QuickTimeMovie).value();
  auto input = MovieWriterInput::create(MediaType::Video, kLoopSettings).value();
  writer->addInput(input);
  ASSERT_TRUE(writer->startWriting());
  writer->startSessionAtSourceTime(MediaTime::make(0, 1));
  input->markAsFinished();
  const Result<void> finished = finish(*writer);
  ASSERT_FALSE(finished);
  // The helper reports its own time-out as ETIMEDOUT, so this tells a failure reported by the
  // writer from no answer at all.
  EXPECT_FALSE(isErrno(finished.error(), ETIMEDOUT)) << "the writer answered";
  EXPECT_FALSE(finished.error().message.empty());
  EXPECT_EQ(writer->status(), MovieWriterStatus::Failed);
}

TEST(MovieWriterTest, StartWritingFailsWithoutAnInput) {
  TempFolder dir;
  auto writer = MovieWriter::create(dir.file("noinput.mov"), FileType::QuickTimeMovie).value();
  const Result<void> started = writer->startWriting();
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().message.empty());
  EXPECT_EQ(writer->status(), MovieWriterStatus::Failed);
  const Result<void> finished = finish(*writer);
  ASSERT_FALSE(finished) << "finishing a writer that never started cannot succeed";
  EXPECT_EQ(finished.error().message, started.error().message) << "the first failure is the one reported";
}

// The loop recorder lets go of its writer from the completion; the writer then ends on its own
// thread, which cannot wait for itself.
TEST(MovieWriterTest, TheCompletionMayReleaseTheLastReference) {
  // The second round finishes a writer that was never started, so the release is tried on the
  // failing path as well.
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "finished after writing" : "finished without starting");
    TempFolder dir;
    auto writer = MovieWriter::create(dir.file("released.mov"), FileType::QuickTimeMovie).value();
    if (started) {
      auto input = MovieWriterInput::create(MediaType::Video, kLoopSettings).value();
      writer->addInput(input);
      PixelBufferAdaptor adaptor(input);
      ASSERT_TRUE(writer->startWriting());
      writer->startSessionAtSourceTime(MediaTime::make(0, 30));
      EXPECT_TRUE(adaptor.appendPixelBuffer(testing::patternFrame(0), MediaTime::make(0, 30)));
      input->markAsFinished();
    }
    std::promise<void> released;
    std::promise<std::thread::id> ended;
    // The reference sits in a shared box, so the completion can empty it for everyone. The copy of
    // `last` kept by the test then holds nothing.
    auto last = std::make_shared<std::shared_ptr<MovieWriter>>(writer);
    writer->finishWriting([last, dropped = released.get_future().share(), &ended](Result<void>) {
      // Waits until the test has dropped its own reference. Otherwise that one could be the last,
      // and the writer would end on the test's thread instead of this one.
      dropped.wait();
      last->reset();
      ended.set_value(std::this_thread::get_id());
    });
    // Has to come before the promise is fulfilled, because the completion takes that as the sign
    // that its reference is the remaining one.
    writer.reset();
    released.set_value();
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
  }
}

TEST(MovieWriterTest, ReleasingAnUnfinishedWriterLeavesThePartialFile) {
  TempFolder dir;
  const std::string path = dir.file("abandoned.mov");
  {
    // Neither markAsFinished() nor finishWriting() is called. The writer is released at the end of
    // the block with one frame appended.
    auto writer = MovieWriter::create(path, FileType::QuickTimeMovie).value();
    auto input = MovieWriterInput::create(MediaType::Video, kLoopSettings).value();
    writer->addInput(input);
    PixelBufferAdaptor adaptor(input);
    ASSERT_TRUE(writer->startWriting());
    writer->startSessionAtSourceTime(MediaTime::make(0, 30));
    EXPECT_TRUE(adaptor.appendPixelBuffer(testing::patternFrame(0), MediaTime::make(0, 30)));
  }
  struct stat st {};
  // Only the file's presence is checked, not whether it can be played.
  EXPECT_EQ(stat(path.c_str(), &st), 0);
}

}  // namespace
}  // namespace tamberlo::media
