/*
 * Runs MovieConverter on small movies and broken files made on the spot, and checks the answer,
 * the folder left behind and the pictures themselves. A typical fixture goes from halves() through
 * ffmpeg() to a file; convertNow() converts it and hands back the answer with the progress values,
 * and expectFitted() reads pixels of the poster and of the played loop. Two tables drive the
 * parameterised tests, one of movies to accept and one of files to refuse. The single tests cover
 * cancelling, destruction, queued jobs, errno failures, thread priority and rotation. Where a test
 * must act while a job runs, it calls the converter directly and waits on a Signal that the
 * progress callback raises.
 */
#include "platform/media/movie_converter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/media/av_support.h"
#include "platform/media/looping_player.h"
#include "tests/media/movie_fixtures.h"
#include "tests/support/error_printing.h"
#include "tests/support/small_filesystem.h"

namespace tamberlo::media {

// GoogleTest finds this through argument-dependent lookup and then prints a problem by name when a
// comparison fails. It stands outside the unnamed namespace below because that lookup would not
// search there for an enum declared outside it.
void PrintTo(MovieProblem problem, std::ostream* out) { *out << movieProblemName(problem); }

namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

// Pictures whose upper half is red and lower half blue, so where they land and which way up
// they are can be read off a few pixels.
std::string halves(int width, int height, const std::string& rate, double seconds) {
  // trim by frame count: a duration alone ends a frame late on some rates.
  const int frames = static_cast<int>(std::lround(seconds * std::stod(rate)));
  // The source is all blue and drawbox paints the upper half red over it. end_frame is the first
  // frame dropped, so halves(1920, 1080, "30", 0.5) gives lround(15.0) = 15 frames, numbered 0 to
  // 14. Rounding keeps a product that falls just under a whole number from losing a frame.
  return "color=c=blue:s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=" + rate +
         ",trim=end_frame=" + std::to_string(frames) + ",drawbox=x=0:y=0:w=" + std::to_string(width) +
         ":h=" + std::to_string(height / 2) + ":color=red:t=fill";
}

// The spaces round the name make it match as a whole word: "libvpx" must not be found inside
// "libvpx-vp9". A command that fails counts as a missing encoder, so the case is skipped rather
// than failed.
bool hasEncoder(const std::string& name) {
  const auto out = testing::runCommand("ffmpeg -hide_banner -encoders 2>/dev/null");
  return out && out->find(" " + name + " ") != std::string::npos;
}

// ffmpeg with a lavfi video (and optionally sound), then `output` arguments and the file.
bool ffmpeg(const std::string& video, const std::string& output, const std::string& path,
            const std::string& sound = "") {
  // Video, sound and path are quoted as single shell words, since filter strings hold characters
  // the shell could act on. `output` goes in unquoted on purpose so that the shell splits it into
  // separate arguments.
  std::string command = "ffmpeg -v error -y -f lavfi -i " + testing::shellQuote(video);
  if (!sound.empty()) command += " -f lavfi -i " + testing::shellQuote(sound);
  // With /dev/null as its input ffmpeg cannot read keys from the terminal the tests run in, nor
  // wait for one.
  command += " " + output + " " + testing::shellQuote(path) + " </dev/null";
  return testing::runCommand(command).has_value();
}

// The order of a directory_iterator is unspecified, so compare the result with a list of at most
// one name, as the tests here do, or sort it first. Hidden files are listed too, which matters
// when looking for temporary files.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// `result` has two layers: an empty optional means no completion came in time, while a Result
// inside it holds either the movie or the error. Tests check the outer layer first, because
// reading the inner one of an empty optional is undefined.
struct Outcome {
  std::optional<Result<ConvertedMovie>> result;
  std::vector<double> progress;
};

// Converts on a converter of its own, waiting at most `timeout` for the completion.
Outcome convertNow(const std::string& source, const std::string& destination, std::chrono::seconds timeout = 60s) {
  Outcome outcome;
  std::promise<Result<ConvertedMovie>> done;
  // Declared after `outcome` and `done`, so it is destroyed before them. The callbacks hold both
  // by reference, and after a time-out the job may still be running when this function returns.
  MovieConverter converter;
  converter.convert(
      source, destination, [&](double f) { outcome.progress.push_back(f); },
      [&](Result<ConvertedMovie> r) { done.set_value(std::move(r)); });
  // Taking the future after convert() loses nothing: the promise keeps a value that was set
  // earlier.
  auto future = done.get_future();
  if (future.wait_for(timeout) == std::future_status::ready) outcome.result = future.get();
  return outcome;
}

struct Rgb {
  int r, g, b;
};

// Pixels are four bytes with blue first, hence the reversed indexes. Rows are stepped by
// bytesPerRow(), which may be more than width * 4 when rows are padded. Nothing checks x and y, so
// callers must stay inside the frame; the lock is held until the values have been copied out.
Rgb pixelAt(const Frame& frame, int x, int y) {
  PixelBufferLock lock(frame, kLockReadOnly);
  const uint8_t* p = lock.data() + static_cast<size_t>(y) * frame->bytesPerRow() + static_cast<size_t>(x) * 4;
  return {p[2], p[1], p[0]};
}

// The limits are wide because lossy coding and the conversion to YUV and back shift the pure
// colours a little. The three tests cannot overlap: red and blue each need a channel above 180
// that the others hold below 70 or 24.
bool isRed(Rgb c) { return c.r > 180 && c.g < 70 && c.b < 70; }
bool isBlue(Rgb c) { return c.b > 180 && c.r < 70 && c.g < 70; }
bool isBlack(Rgb c) { return c.r < 24 && c.g < 24 && c.b < 24; }

std::string show(Rgb c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// Where the picture must land in the 1280 × 720 frame.
struct Box {
  // x1 and y1 lie one past the last pixel. A 640 × 480 picture grows by 1.5 to 960 × 720, leaving
  // (1280 - 960) / 2 = 160 on each side: {160, 0, 1120, 720}. A 640 × 240 one becomes 1280 × 480
  // with bars of 120 above and below. A portrait 180 × 320 becomes 405 × 720, and the odd
  // remainder of 875 gives 437.5, so its box starts at 438 and ends at 843.
  int x0, y0, x1, y1;
};
constexpr Box kWholeFrame{0, 0, 1280, 720};

// Upper half red, lower half blue inside the box; black bars outside it.
void expectFitted(const Frame& frame, const Box& box) {
  // A failed ASSERT here leaves only this helper; the calling test goes on. The first one also
  // catches the null frame that playFirstFrame() returns on failure, before anything dereferences
  // it.
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width(), 1280);
  ASSERT_EQ(frame->height(), 720);
  // The samples sit in the middle of each half, away from the colour border. For {160, 0, 1120,
  // 720} that is x = 640 with red at y = 180 and blue at y = 540.
  const int cx = (box.x0 + box.x1) / 2, h = box.y1 - box.y0;
  EXPECT_TRUE(isRed(pixelAt(frame, cx, box.y0 + h / 4))) << show(pixelAt(frame, cx, box.y0 + h / 4));
  EXPECT_TRUE(isBlue(pixelAt(frame, cx, box.y0 + 3 * h / 4))) << show(pixelAt(frame, cx, box.y0 + 3 * h / 4));
  // Two opposite corners catch a picture that is too small, shifted or mirrored top to bottom.
  // Staying 8 pixels inside the edge avoids the blend that scaling and subsampled colour leave
  // there.
  EXPECT_TRUE(isRed(pixelAt(frame, box.x0 + 8, box.y0 + 8))) << show(pixelAt(frame, box.x0 + 8, box.y0 + 8));
  EXPECT_TRUE(isBlue(pixelAt(frame, box.x1 - 8, box.y1 - 8))) << show(pixelAt(frame, box.x1 - 8, box.y1 - 8));
  // Only for boxes with side bars: with x0 = 0 the first sample would lie at x = -8, outside the
  // buffer. For a portrait box the samples are at x = 430 and x = 851.
  if (box.x0 > 8) {
    EXPECT_TRUE(isBlack(pixelAt(frame, box.x0 - 8, 360))) << show(pixelAt(frame, box.x0 - 8, 360));
    EXPECT_TRUE(isBlack(pixelAt(frame, box.x1 + 8, 360))) << show(pixelAt(frame, box.x1 + 8, 360));
    EXPECT_TRUE(isBlack(pixelAt(frame, 2, 2))) << show(pixelAt(frame, 2, 2));
  }
  // The same guard for bars above and below. For {0, 120, 1280, 600} the rows read are 112 and
  // 608.
  if (box.y0 > 8) {
    EXPECT_TRUE(isBlack(pixelAt(frame, 640, box.y0 - 8))) << show(pixelAt(frame, 640, box.y0 - 8));
    EXPECT_TRUE(isBlack(pixelAt(frame, 640, box.y1 + 8))) << show(pixelAt(frame, 640, box.y1 + 8));
  }
}

// The first picture the looping player gives of the movie, as the stage would pull it.
Frame playFirstFrame(const std::string& path) {
  LoopingPlayer player(path, 1280, 720);
  player.play();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls until a picture is ready, and leaves early when the player reports failure, so that a
  // broken movie does not cost the full ten seconds.
  while (std::chrono::steady_clock::now() < deadline && !player.failed()) {
    const MediaTime t = player.itemTimeForHostTime(hostTimeNow());
    // The same time is used for the question and for the copy; asking the clock again could land
    // on another picture.
    if (player.hasNewPixelBufferForItemTime(t)) return player.copyPixelBufferForItemTime(t);
    std::this_thread::sleep_for(2ms);
  }
  // The failure is recorded without stopping the test, as a function that returns a value cannot
  // use ASSERT. The null frame then also fails in expectFitted().
  ADD_FAILURE() << "the looping player gave no picture: " << player.failureReason();
  return nullptr;
}

// A loop the recorder's writer makes, for what a converted movie must match.
const std::multimap<std::string, std::string>& recordedLoop() {
  // The reference movie is written and probed once, on the first call, and the result is shared by
  // the cases that follow in the same process. If writing it fails, the failure is reported in
  // whichever test called first.
  static const auto values = [] {
    static TempFolder dir;
    const std::string path = dir.file("recorded.mov");
    EXPECT_TRUE(testing::writePatternMovie(path, 3, 1000000, 33333));
    // The entries asked for here must stay the same as in BecomesALoopLikeARecordedOne, which
    // compares the two maps whole. Size and frame rate are left out and checked there by value.
    return testing::probe(path, "stream=codec_name,profile,pix_fmt,time_base:format=format_name:format_tags=major_brand");
  }();
  return values;
}

// One movie the converter must accept: how to make it, and what must come out. `name` becomes part
// of the test's name, so it may hold only letters, digits and underscores and must be unique in
// the table.
struct MovieCase {
  const char* name;
  std::string encoder;  // the ffmpeg encoder the fixture needs
  std::string video;    // lavfi source
  std::string output;   // ffmpeg output arguments
  std::string file;
  int64_t frames;  // at 30 a second
  Box picture;
  // Adds a sine tone to the fixture and is also the value expected in ConvertedMovie::hadSound.
  // The finished loop must have no sound track either way.
  bool sound = false;
};

// Draws an upright 180 × 320 picture of 9 frames and then turns it with the given filter, so a
// quarter turn is stored as 320 × 180. The case's rotation tag has to undo exactly this turn for
// red to end up on top.
std::string rotated(const std::string& turn) {
  return halves(180, 320, "30", 0.3) + "," + turn;
}

// `frames` counts pictures of the finished loop, not of the source. 0.4 s at 25 a second is 10
// pictures in and 0.4 * 30 = 12 out; one second at 60 or at 24 becomes 30 in both cases, by
// dropping or repeating pictures.
std::vector<MovieCase> movieCases() {
  const std::string x264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p";
  return {
      {"H264_1080p_MP4", "libx264", halves(1920, 1080, "30", 0.5), x264, "clip.mp4", 15, kWholeFrame},
      {"HEVC_4x3_MKV", "libx265", halves(640, 480, "25", 0.4),
       "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p", "clip.mkv", 12,
       {160, 0, 1120, 720}},
      {"VP9_wide_WebM", "libvpx-vp9", halves(640, 240, "30", 0.5),
       "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 1M", "clip.webm", 15, {0, 120, 1280, 600}},
      {"VP8_WebM", "libvpx", halves(320, 180, "30", 0.3), "-c:v libvpx -deadline realtime -cpu-used 8 -b:v 1M",
       "clip.webm", 9, kWholeFrame},
      {"AV1_MKV", "libaom-av1", halves(160, 90, "30", 0.2), "-c:v libaom-av1 -cpu-used 8 -b:v 200k -usage realtime",
       "clip.mkv", 6, kWholeFrame},
      {"MPEG4_AVI", "mpeg4", halves(320, 240, "30", 0.3), "-c:v mpeg4 -q:v 3", "clip.avi", 9, {160, 0, 1120, 720}},
      {"ProRes_MOV", "prores_ks", halves(320, 180, "30", 0.3), "-c:v prores_ks -profile:v 0", "clip.mov", 9,
       kWholeFrame},
      // Portrait phone movies: stored turned, with a display matrix that turns them back.
      {"Portrait_rotate90_MOV", "libx264", rotated("transpose=clock"), x264 + " -metadata:s:v:0 rotate=90",
       "phone.mov", 9, {438, 0, 843, 720}},
      {"Portrait_rotate270_MOV", "libx264", rotated("transpose=cclock"), x264 + " -metadata:s:v:0 rotate=270",
       "phone.mov", 9, {438, 0, 843, 720}},
      {"Upside_down_rotate180_MOV", "libx264", rotated("hflip,vflip"), x264 + " -metadata:s:v:0 rotate=180",
       "phone.mov", 9, {438, 0, 843, 720}},
      {"Sixty_fps", "libx264", halves(320, 180, "60", 1.0), x264, "fast.mp4", 30, kWholeFrame},
      {"Film_24_fps", "libx264", halves(320, 180, "24", 1.0), x264, "film.mp4", 30, kWholeFrame},
      // 480 × 360 pixels 4:3 wide show as 640 × 360.
      {"Anamorphic_pixels", "libx264", halves(480, 360, "30", 0.3) + ",setsar=4/3", x264, "wide.mp4", 9,
       kWholeFrame},
      {"With_sound", "libx264", halves(320, 180, "30", 0.5), x264 + " -c:a aac -shortest", "talk.mp4", 15,
       kWholeFrame, true},
  };
}

// Without this GoogleTest would print a failing case's parameter as raw bytes. MovieCase lives in
// the unnamed namespace, so lookup finds the function here.
void PrintTo(const MovieCase& c, std::ostream* out) { *out << c.name; }

class MovieConverterCaseTest : public ::testing::TestWithParam<MovieCase> {};

// Rotation through the rotate tag needs a second pass (the tag becomes a display matrix when
// the stream is copied), so the fixture is written in two steps for those cases.
bool makeFixture(const MovieCase& c, const std::string& path) {
  const std::string tag = " -metadata:s:v:0 rotate=";
  // Splits the output arguments at the tag: what stands before it encodes the plain file, and the
  // rest, from its leading space on, is passed to the copying pass. The tag therefore has to be
  // the last argument of a case.
  const auto at = c.output.find(tag);
  if (at == std::string::npos) {
    // The tone lasts two seconds, longer than the pictures, and -shortest in the case's arguments
    // cuts it to their length.
    return ffmpeg(c.video, c.output, path, c.sound ? "sine=frequency=440:duration=2" : "");
  }
  const std::string plain = path + ".plain.mov";
  if (!ffmpeg(c.video, c.output.substr(0, at), plain)) return false;
  const bool ok = testing::runCommand("ffmpeg -v error -y -i " + testing::shellQuote(plain) + " -c copy" +
                                      c.output.substr(at) + " " + testing::shellQuote(path) + " </dev/null")
                      .has_value();
  std::filesystem::remove(plain);
  return ok;
}

// Converts one movie of the table and checks the answer, the poster, the stored file's tracks and
// timing, the progress and a real playback. A case whose encoder this ffmpeg lacks is skipped.
TEST_P(MovieConverterCaseTest, BecomesALoopLikeARecordedOne) {
  const MovieCase& c = GetParam();
  if (!hasEncoder(c.encoder)) GTEST_SKIP() << "this ffmpeg cannot write " << c.encoder;
  TempFolder dir;
  const std::string source = dir.file(c.file);
  ASSERT_TRUE(makeFixture(c, source));
  // The loop gets a folder of its own, apart from the source, so that the listing below shows the
  // converter's files alone.
  std::filesystem::create_directory(dir.file("Loops"));
  const std::string loop = dir.file("Loops/LOOP.mov");

  const Outcome outcome = convertNow(source, loop);
  ASSERT_TRUE(outcome.result) << "no answer";
  ASSERT_TRUE(*outcome.result) << outcome.result->error().message;
  const ConvertedMovie& movie = outcome.result->value();
  EXPECT_EQ(movie.movie, loop);
  EXPECT_EQ(movie.frames, c.frames);
  EXPECT_EQ(movie.hadSound, c.sound);
  EXPECT_EQ(entriesOf(dir.file("Loops")), std::vector<std::string>{"LOOP.mov"}) << "a temporary file was left";
  {
    // The braces end this trace with the poster check, so later failures are not labelled with it.
    SCOPED_TRACE("poster");
    expectFitted(movie.poster, c.picture);
  }

  // The stored movie: one H.264 video track of 1280 × 720 at 30 a second, like a recorded loop.
  const auto streams = testing::probe(loop, "stream=codec_type,codec_name,width,height,avg_frame_rate");
  // probe() returns a multimap, in which a key that several streams share appears once for each of
  // them. Counting codec_type therefore counts the tracks.
  EXPECT_EQ(streams.count("codec_type"), 1u) << "a second track (sound?) was written";
  EXPECT_EQ(streams.find("codec_type")->second, "video");
  EXPECT_EQ(streams.find("codec_name")->second, "h264");
  EXPECT_EQ(streams.find("width")->second, "1280");
  EXPECT_EQ(streams.find("height")->second, "720");
  // Microsecond times round 1/30 s, as a camera's do: the rate is 30 to within that.
  const std::string rate = streams.find("avg_frame_rate")->second;
  // The rate comes as a fraction and is divided out here. Times in whole microseconds can give,
  // for example, 1000000/33333 = 30.0003, which a comparison with exactly 30 would refuse.
  EXPECT_NEAR(std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1)), 30.0, 0.01)
      << rate;
  const auto shape =
      testing::probe(loop, "stream=codec_name,profile,pix_fmt,time_base:format=format_name:format_tags=major_brand");
  EXPECT_EQ(shape, recordedLoop());
  const std::vector<int64_t> times = testing::probePacketTimes(loop);
  // Fatal, so that the gaps below are not judged on a movie with missing or extra pictures.
  ASSERT_EQ(static_cast<int64_t>(times.size()), c.frames);
  for (size_t i = 1; i < times.size(); ++i) {
    // 1/30 s is 33333.33 µs, so rounded times run 0, 33333, 66667, 100000 and the gaps are 33333,
    // 33334, 33333. A tolerance of 1 accepts that rounding but no lost or doubled picture.
    EXPECT_NEAR(times[i] - times[i - 1], 33333, 1) << "frame " << i;
  }

  // Progress rose to the end.
  ASSERT_FALSE(outcome.progress.empty());
  // Equal neighbours pass; only a step backwards fails. The last value need not be exactly 1.
  EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
  EXPECT_GE(outcome.progress.back(), 0.9);

  SCOPED_TRACE("played");
  // The poster alone proves nothing about the file. Decoding the loop with the player shows that
  // the stored pictures land in the same box, the same way up.
  expectFitted(playFirstFrame(loop), c.picture);
}

INSTANTIATE_TEST_SUITE_P(Movies, MovieConverterCaseTest, ::testing::ValuesIn(movieCases()),
                         [](const ::testing::TestParamInfo<MovieCase>& info) { return std::string(info.param.name); });

// One input the converter must refuse, with the reason it must give. `make` builds the input
// inside the folder, sets `path` to it and returns whether that worked; false fails the test as a
// broken fixture.
struct RefusalCase {
  const char* name;
  MovieProblem problem;
  std::function<bool(const TempFolder&, std::string& path)> make;
};

// Binary mode keeps the bytes as given, which truncated() relies on when it writes part of a movie
// through here. Empty text still creates the file.
bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return out.good();
}

// Writes the whole movie beside the target and copies the leading share `keep` of its bytes,
// rounded down. The name ends in ".whole", from which ffmpeg cannot tell a format, so `output`
// must name one with -f.
bool truncated(const std::string& path, const std::string& video, const std::string& output, double keep) {
  const std::string whole = path + ".whole";
  if (!ffmpeg(video, output, whole)) return false;
  std::ifstream in(whole, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return writeText(path, bytes.substr(0, static_cast<size_t>(bytes.size() * keep)));
}

std::vector<RefusalCase> refusalCases() {
  const std::string x264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p";
  // Some cases assign `p` inside a larger expression. For "/dev/zero" and the missing file nothing
  // is created, and the not-empty test is there to return true.
  return {
      {"TextNamedMp4", MovieProblem::notAMovie,
       [](const TempFolder& d, std::string& p) {
         p = d.file("notes.mp4");
         return writeText(p, "Agenda\n1. Welcome\n2. Demo of the new release\n3. Questions\n");
       }},
      {"Empty", MovieProblem::notAMovie,
       [](const TempFolder& d, std::string& p) { return writeText(p = d.file("empty.mov"), ""); }},
      {"Picture", MovieProblem::notAMovie,
       [](const TempFolder& d, std::string& p) {
         p = d.file("still.mov");
         // The image2 format writes a bare PNG under the movie's name, so the extension says movie
         // while the content is a single still.
         return ffmpeg("color=c=red:s=64x64", "-frames:v 1 -c:v png -f image2", p);
       }},
      {"SoundOnly", MovieProblem::noVideo,
       [](const TempFolder& d, std::string& p) {
         p = d.file("song.mp4");
         // Runs ffmpeg directly because the ffmpeg() helper takes a video source as its first
         // input, and this file must have none.
         return testing::runCommand("ffmpeg -v error -y -f lavfi -i sine=duration=0.5 -c:a aac " +
                                    testing::shellQuote(p) + " </dev/null")
             .has_value();
       }},
      {"TruncatedMp4", MovieProblem::damaged,
       [x264](const TempFolder& d, std::string& p) {
         // An MP4 written the plain way has its index at the end, so the first half holds pictures
         // but nothing that says where they are.
         return truncated(p = d.file("cut.mp4"), halves(320, 180, "30", 1.0), x264 + " -f mp4", 0.5);
       }},
      {"TruncatedFaststartMp4", MovieProblem::damaged,
       [x264](const TempFolder& d, std::string& p) {
         // With faststart the index comes first and survives the cut. The header then reads well
         // and promises two seconds, while most of the picture data it points to is gone.
         return truncated(p = d.file("cut.mp4"), halves(320, 180, "30", 2.0), x264 + " -movflags +faststart -f mp4",
                          0.4);
       }},
      {"CorruptHeader", MovieProblem::damaged,
       [x264](const TempFolder& d, std::string& p) {
         p = d.file("broken.mov");
         // Faststart puts the index near the front, where the junk written below will hit it.
         // Without it the junk would fall mostly on picture data.
         if (!ffmpeg(halves(320, 180, "30", 0.5), x264 + " -movflags +faststart -f mov", p)) return false;
         // Keep the file's opening box, overwrite everything after it.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(40);
         const std::string junk(4000, '\x7f');
         f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         return f.good();
       }},
      // A playlist named as a movie must not make the converter read the files it names.
      {"PlaylistNamedMp4", MovieProblem::notAMovie,
       [x264](const TempFolder& d, std::string& p) {
         // The segment is a real, playable movie. If the converter followed the playlist the
         // conversion could succeed, and the case would fail as it should.
         if (!ffmpeg(halves(64, 64, "30", 0.2), x264 + " -f mpegts", d.file("segment.ts"))) return false;
         return writeText(p = d.file("list.mp4"),
                          "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                          "#EXTINF:0.2,\n" + d.file("segment.ts") + "\n#EXT-X-ENDLIST\n");
       }},
      {"ConcatListNamedMov", MovieProblem::notAMovie,
       [x264](const TempFolder& d, std::string& p) {
         // The same idea with ffmpeg's own list format: the named part exists and is valid, so
         // only refusing the list itself passes.
         if (!ffmpeg(halves(64, 64, "30", 0.2), x264, d.file("part.mp4"))) return false;
         return writeText(p = d.file("list.mov"), "ffconcat version 1.0\nfile '" + d.file("part.mp4") + "'\n");
       }},
      {"Fifo", MovieProblem::notAFile,
       [](const TempFolder& d, std::string& p) { return mkfifo((p = d.file("pipe.mp4")).c_str(), 0600) == 0; }},
      {"Device", MovieProblem::notAFile, [](const TempFolder&, std::string& p) { return !(p = "/dev/zero").empty(); }},
      {"Folder", MovieProblem::notAFile,
       [](const TempFolder& d, std::string& p) { return std::filesystem::create_directory(p = d.file("a.mov")); }},
      {"Missing", MovieProblem::notAFile,
       [](const TempFolder& d, std::string& p) { return !(p = d.file("gone.mp4")).empty(); }},
      {"Over4GB", MovieProblem::fileTooLarge,
       [x264](const TempFolder& d, std::string& p) {
         // A real movie at the start, the rest a hole: no disk is used.
         if (!ffmpeg(halves(64, 64, "30", 0.2), x264, p = d.file("huge.mp4"))) return false;
         // truncate() makes the file longer here, to one byte over the limit, which is the
         // smallest size that must be refused.
         return truncate(p.c_str(), kMaxMovieFileBytes + 1) == 0;
       }},
      {"LongerThan30Minutes", MovieProblem::tooLong,
       [x264](const TempFolder& d, std::string& p) {
         // Three pictures 1000 seconds apart: a movie of 50 minutes in a few kilobytes.
         return ffmpeg("color=c=red:s=64x64:r=1/1000:d=3000", x264, p = d.file("long.mp4"));
       }},
      {"LargerThan8192", MovieProblem::pictureTooLarge,
       [](const TempFolder& d, std::string& p) {
         // Only the width breaks the limit, by 8 pixels; a height of 16 keeps the fixture small
         // and shows that one side is enough for a refusal.
         return ffmpeg("color=c=red:s=8200x16:r=30:d=0.1", "-c:v png", p = d.file("wide.mkv"));
       }},
  };
}

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class MovieConverterRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Each input must bring one answer with the expected reason, in good time, and leave the
// destination folder empty. The time matters most for the pipe and the device: opening a pipe
// without a writer can block, and /dev/zero never ends.
TEST_P(MovieConverterRefusalTest, RefusesWithOneClearReasonAndLeavesNothing) {
  const RefusalCase& c = GetParam();
  TempFolder dir;
  std::string source;
  ASSERT_TRUE(c.make(dir, source));
  std::filesystem::create_directory(dir.file("Loops"));
  // Taken after the fixture is built, so that ffmpeg's own time does not count.
  const auto started = std::chrono::steady_clock::now();
  // The wait of 20 s is longer than the 10 s allowed below, so a slow answer and a missing one are
  // reported as different failures.
  const Outcome outcome = convertNow(source, dir.file("Loops/LOOP.mov"), 20s);
  ASSERT_TRUE(outcome.result) << "no answer: the converter blocked on it";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_FALSE(*outcome.result);
  const Error& error = outcome.result->error();
  EXPECT_EQ(error.domain, ErrorDomain::movie);
  EXPECT_EQ(movieProblemOf(error), c.problem) << error.message;
  EXPECT_FALSE(error.message.empty());
  EXPECT_TRUE(entriesOf(dir.file("Loops")).empty());
  // examine() tells the same from the headers, except for damage only decoding finds.
  const Result<MovieFacts> examined = MovieConverter::examine(source);
  // A success is accepted here, because some damage shows only once pictures are decoded. When
  // examine() does refuse, its reason must agree with the conversion's.
  if (!examined) {
    EXPECT_EQ(movieProblemOf(examined.error()), c.problem) << examined.error().message;
  }
}

INSTANTIATE_TEST_SUITE_P(BadInput, MovieConverterRefusalTest, ::testing::ValuesIn(refusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamberlo::media

namespace tamberlo::media {
namespace {

// Long enough (ten seconds of pictures) that a conversion is still running when the test acts.
std::string longMovie(const TempFolder& dir) {
  const std::string path = dir.file("long.mp4");
  // Gives 10 * 30 = 300 pictures. The failure is not fatal, since a function returning a string
  // cannot use ASSERT.
  EXPECT_TRUE(ffmpeg(halves(320, 180, "30", 10), "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", path));
  return path;
}

// A flag the test waits on, with a short time-out.
struct Signal {
  std::promise<void> promise;
  std::once_flag once;
  // Progress callbacks raise this again and again, and a second set_value() on a promise throws;
  // call_once lets the first through and ignores the rest.
  void raise() {
    std::call_once(once, [&] { promise.set_value(); });
  }
  // May be called once for each Signal, because a promise gives out its future a single time and
  // throws on the next request.
  bool waitFor(std::chrono::milliseconds timeout) {
    return promise.get_future().wait_for(timeout) == std::future_status::ready;
  }
};

TEST(MovieConverterTest, CancellingMidwayAnswersAtOnceAndLeavesNothing) {
  TempFolder dir;
  const std::string source = longMovie(dir);
  std::filesystem::create_directory(dir.file("Loops"));
  MovieConverter converter;
  Signal started;
  // Atomic because the progress callback writes it while the test's own thread goes on and reads
  // it later.
  std::atomic<double> last{0};
  std::promise<Result<ConvertedMovie>> done;
  const auto id = converter.convert(
      source, dir.file("Loops/LOOP.mov"),
      [&](double f) {
        last = f;
        started.raise();
      },
      [&](Result<ConvertedMovie> r) { done.set_value(std::move(r)); });
  // Waiting for the first progress makes sure the job is running and not merely queued, as
  // cancelling a queued job takes another path, tested further down.
  ASSERT_TRUE(started.waitFor(10s));
  const auto before = std::chrono::steady_clock::now();
  converter.cancel(id);
  // cancel() has to return without waiting for the job to stop; the completion, awaited next, is
  // what tells that it has.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms) << "cancel waited for the worker";
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  const Result<ConvertedMovie> outcome = future.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(movieProblemOf(outcome.error()), MovieProblem::cancelled);
  // Shows that the cancel really came midway: had the conversion reached its end first, the test
  // would prove nothing.
  EXPECT_LT(last.load(), 1.0);
  EXPECT_TRUE(entriesOf(dir.file("Loops")).empty());
}

TEST(MovieConverterTest, DestroyingTheConverterMidwayStopsTheJobAndLeavesNothing) {
  TempFolder dir;
  const std::string source = longMovie(dir);
  std::filesystem::create_directory(dir.file("Loops"));
  std::atomic<bool> completed{false};
  auto converter = std::make_unique<MovieConverter>();
  Signal started;
  converter->convert(
      source, dir.file("Loops/LOOP.mov"), [&](double) { started.raise(); },
      [&](Result<ConvertedMovie>) { completed = true; });
  ASSERT_TRUE(started.waitFor(10s));
  const auto before = std::chrono::steady_clock::now();
  // Destruction has to stop the running job within two seconds rather than convert all 300
  // pictures, and it must drop the completion instead of calling it. The callbacks refer to locals
  // of this test, so a late call would be a use after their lifetime.
  converter.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_FALSE(completed) << "a completion ran while the converter went away";
  EXPECT_TRUE(entriesOf(dir.file("Loops")).empty());
}

// Callbacks go through the given post function (here a serial queue, as the application's main
// thread would be), jobs run one after another, and a queued job is cancelled without waiting.
TEST(MovieConverterTest, JobsRunOneAtATimeAndReportThroughThePostedQueue) {
  TempFolder dir;
  const std::string longSource = longMovie(dir);
  const std::string shortSource = dir.file("short.mp4");
  ASSERT_TRUE(ffmpeg(halves(320, 180, "30", 0.3), "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", shortSource));
  std::filesystem::create_directory(dir.file("Loops"));
  // Declared before the converter and so destroyed after it, because the converter's post function
  // puts blocks on this queue. The events, their mutex and the signals stand before the converter
  // for the same reason.
  dispatch::DispatchQueue callbacks("test.callbacks");
  std::mutex mutex;
  std::vector<std::string> events;  // guarded by mutex
  auto note = [&](std::string what) {
    EXPECT_TRUE(callbacks.isCurrent()) << what << " ran off the posted queue";
    std::lock_guard lock(mutex);
    // An event equal to the one before it is not stored again. How often progress is reported
    // depends on timing, and this lets the list below be compared as a whole.
    if (events.empty() || events.back() != what) events.push_back(std::move(what));
  };
  Signal firstDone, secondStarted, secondDone, thirdDone;
  // Every block the converter posts goes to the serial queue, which is what the isCurrent() check
  // in note() relies on.
  MovieConverter converter([&](std::function<void()> block) { callbacks.async(std::move(block)); });
  // Turns an answer into an event such as "A done" or "C cancelled", using the problem's name when
  // the job failed.
  auto answer = [](const char* job, const Result<ConvertedMovie>& r) {
    return std::string(job) + " " + (r ? "done" : movieProblemName(*movieProblemOf(r.error())));
  };
  const auto first = converter.convert(
      shortSource, dir.file("Loops/A.mov"), [&](double) { note("A progress"); },
      [&](Result<ConvertedMovie> r) {
        note(answer("A", r));
        firstDone.raise();
      });
  const auto second = converter.convert(
      longSource, dir.file("Loops/B.mov"),
      [&](double) {
        note("B progress");
        secondStarted.raise();
      },
      [&](Result<ConvertedMovie> r) {
        note(answer("B", r));
        secondDone.raise();
      });
  const auto third = converter.convert(
      shortSource, dir.file("Loops/C.mov"), [&](double) { note("C progress"); },
      [&](Result<ConvertedMovie> r) {
        note(answer("C", r));
        thirdDone.raise();
      });
  EXPECT_NE(first, second);
  converter.cancel(third);  // still queued: answered at once, while B has not even begun
  ASSERT_TRUE(thirdDone.waitFor(2s));
  ASSERT_TRUE(firstDone.waitFor(10s));
  ASSERT_TRUE(secondStarted.waitFor(10s));
  converter.cancel(second);
  ASSERT_TRUE(secondDone.waitFor(5s));
  // An empty block run with sync() on a serial queue returns after everything queued before it, so
  // blocks already posted have noted their events. The mutex must be taken after this: note()
  // needs it, and holding it here would deadlock.
  callbacks.sync([] {});
  std::lock_guard lock(mutex);
  // C's answer may come before or after A's; the rest is in order.
  std::vector<std::string> others;
  std::copy_if(events.begin(), events.end(), std::back_inserter(others), [](const std::string& e) { return e[0] != 'C'; });
  EXPECT_EQ(std::count(events.begin(), events.end(), "C cancelled"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "C progress"), 0);
  EXPECT_EQ(others, (std::vector<std::string>{"A progress", "A done", "B progress", "B cancelled"}));
  // A's loop is complete, B's unfinished file is gone and C never left one.
  EXPECT_EQ(entriesOf(dir.file("Loops")), std::vector<std::string>{"A.mov"});
}

TEST(MovieConverterTest, AnExistingFileAtTheDestinationIsKept) {
  TempFolder dir;
  const std::string source = dir.file("clip.mp4");
  ASSERT_TRUE(ffmpeg(halves(320, 180, "30", 0.2), "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", source));
  ASSERT_TRUE(writeText(dir.file("LOOP.mov"), "keep me"));
  const Outcome outcome = convertNow(source, dir.file("LOOP.mov"));
  ASSERT_TRUE(outcome.result);
  ASSERT_FALSE(*outcome.result);
  // The conversion must fail with EEXIST rather than replace the file, and the text read back next
  // shows that the old content was not touched either.
  EXPECT_TRUE(isErrno(outcome.result->error(), EEXIST)) << outcome.result->error().message;
  EXPECT_EQ(testing::readFile(dir.file("LOOP.mov")), "keep me");
}

TEST(MovieConverterTest, AFullDiskFailsThePlainWayAndLeavesNothing) {
  // A filesystem of 512 KiB made for this test. Where it cannot be set up, its path is empty and
  // the test is skipped with the reason it gives.
  testing::SmallFilesystem disk(512 * 1024);
  if (disk.path().empty()) GTEST_SKIP() << disk.unavailable();
  // The source stays on the ordinary disk, so that the small one is filled by the converter's
  // output alone.
  TempFolder dir;
  // Busy pictures at 8 Mbit/s: two seconds make about 2 MB, four times the room there is.
  const std::string source = dir.file("busy.mp4");
  ASSERT_TRUE(ffmpeg("testsrc2=size=640x360:rate=30,trim=end_frame=60", "-c:v libx264 -preset ultrafast", source));
  const Outcome outcome = convertNow(source, disk.file("LOOP.mov"));
  ASSERT_TRUE(outcome.result);
  ASSERT_FALSE(*outcome.result);
  EXPECT_TRUE(isErrno(outcome.result->error(), ENOSPC)) << outcome.result->error().message;
  EXPECT_NE(outcome.result->error().message.find("the disk is full"), std::string::npos);
  EXPECT_TRUE(entriesOf(disk.path()).empty());
}

// The nice value and scheduling policy of a thread of this process, from /proc.
std::optional<std::pair<int, int>> niceAndPolicy(const std::string& taskDir) {
  std::ifstream in(taskDir + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The second field of the line is the thread's name in parentheses, which may itself contain
  // spaces or a closing parenthesis. Searching from the end finds the one that closes the field.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the parenthesis and the space after it, so that f[0] is field 3, the state. Field n is
  // then f[n - 3]: nice is f[19 - 3] = f[16] and the policy f[41 - 3] = f[38], which is why at
  // least 39 entries are needed.
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  // Fields from the state on: nice is field 19 of the line, policy 41.
  if (f.size() < 39) return std::nullopt;
  return std::make_pair(std::stoi(f[16]), std::stoi(f[38]));
}

// Linux ends the comm file with a newline, hence the one added to the name. It also cuts thread
// names to 15 characters; "tamberlo.encode" has exactly 15, so a longer name would never match.
std::optional<std::string> taskNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (testing::readFile(task.path().string() + "/comm") == name + "\n") return task.path().string();
  }
  return std::nullopt;
}

TEST(MovieConverterTest, TheWorkerAndItsEncoderRunAtLowPriority) {
  TempFolder dir;
  const std::string source = longMovie(dir);
  std::filesystem::create_directory(dir.file("Loops"));
  MovieConverter converter;
  // Each thread has an optional of its own, so that the test can say which of the two was not
  // found.
  std::promise<std::pair<std::optional<std::pair<int, int>>, std::optional<std::pair<int, int>>>> seen;
  Signal once;
  std::promise<void> done;
  const auto id = converter.convert(
      source, dir.file("Loops/LOOP.mov"),
      [&](double) {
        // The look into /proc happens inside a progress callback because both threads have to
        // exist at that moment. It runs once, since `seen` can be set only once; the Signal serves
        // here just for its once_flag.
        std::call_once(once.once, [&] {
          const auto worker = taskNamed("tamberlo.conv");
          const auto encoder = taskNamed("tamberlo.encode");
          seen.set_value({worker ? niceAndPolicy(*worker) : std::nullopt,
                          encoder ? niceAndPolicy(*encoder) : std::nullopt});
        });
      },
      [&](Result<ConvertedMovie>) { done.set_value(); });
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const auto [worker, encoder] = future.get();
  // The values have been copied by now, so the rest of the long conversion is not needed. The
  // completion still comes, and the last line waits for it before the locals it refers to go away.
  converter.cancel(id);
  ASSERT_TRUE(worker) << "no thread tamberlo.conv";
  ASSERT_TRUE(encoder) << "no thread tamberlo.encode";
  constexpr int kBatch = 3;  // SCHED_BATCH
  EXPECT_EQ(*worker, std::make_pair(10, kBatch));
  EXPECT_EQ(*encoder, std::make_pair(10, kBatch));
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(MovieConverterTest, ExamineTellsWhatAPhoneMovieHolds) {
  TempFolder dir;
  const std::string plain = dir.file("plain.mov"), phone = dir.file("phone.mov");
  ASSERT_TRUE(ffmpeg(halves(320, 180, "30", 0.3), "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest",
                     plain, "sine=duration=2"));
  // The first file is plain; copying its streams with the tag stores the turn as a display matrix
  // without encoding again, as makeFixture() does.
  ASSERT_TRUE(testing::runCommand("ffmpeg -v error -y -i " + testing::shellQuote(plain) +
                                  " -c copy -metadata:s:v:0 rotate=90 " + testing::shellQuote(phone) + " </dev/null"));
  const Result<MovieFacts> facts = MovieConverter::examine(phone);
  ASSERT_TRUE(facts) << facts.error().message;
  EXPECT_EQ(facts->codec, "h264");
  // width and height are those of the stored picture. The display size has them swapped, because
  // the matrix asks for a quarter turn.
  EXPECT_EQ(facts->width, 320);
  EXPECT_EQ(facts->height, 180);
  EXPECT_EQ(facts->displayWidth, 180);
  EXPECT_EQ(facts->displayHeight, 320);
  EXPECT_EQ(facts->rotation, 270);  // shown a quarter turn anticlockwise
  EXPECT_TRUE(facts->hasSound);
  EXPECT_NEAR(facts->seconds, 0.3, 0.05);
  EXPECT_NEAR(facts->framesPerSecond, 30, 0.01);
}

// The video of `in` copied into a Matroska file whose track carries one tag, as older tools
// wrote a phone movie's turn.
bool remuxWithTag(const std::string& in, const std::string& out, const char* key, const char* value) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, in.c_str(), nullptr, nullptr) < 0) return false;
  // From here on the wrapper frees the context on every return. Before it nothing needs freeing,
  // as avformat_open_input() releases its context when it fails.
  av::InputFormatPtr source(input);
  AVFormatContext* output = nullptr;
  if (avformat_find_stream_info(input, nullptr) < 0 ||
      avformat_alloc_output_context2(&output, nullptr, "matroska", out.c_str()) < 0) {
    return false;
  }
  av::OutputFormatPtr target(output);
  AVStream* stream = avformat_new_stream(output, nullptr);
  if (!stream || avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar) < 0) return false;
  // The tag belongs to the container the stream came from; zero lets the Matroska writer choose
  // its own.
  stream->codecpar->codec_tag = 0;
  stream->time_base = input->streams[0]->time_base;
  // Has to be set before avformat_write_header(), as later changes may not reach the file.
  av_dict_set(&stream->metadata, key, value, 0);
  if (avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(output, nullptr) < 0) {
    return false;
  }
  av::PacketPtr packet(av_packet_alloc());
  while (av_read_frame(input, packet.get()) >= 0) {
    // The time base set above is only a wish: writing the header may change it. The times are
    // therefore converted to the value the stream holds now, not copied.
    av_packet_rescale_ts(packet.get(), input->streams[0]->time_base, stream->time_base);
    // Every packet is written to the one output stream, so the input must hold a single video
    // stream and no sound.
    packet->stream_index = 0;
    // The call takes over the packet's data and leaves the packet blank, so the same one can be
    // filled again in the next round.
    if (av_interleaved_write_frame(output, packet.get()) < 0) return false;
  }
  // The trailer writes out what is still buffered and completes the file; without it the movie
  // would be unfinished.
  return av_write_trailer(output) >= 0;
}

TEST(MovieConverterTest, AnOldRotateTagTurnsThePictureClockwise) {
  TempFolder dir;
  const std::string plain = dir.file("plain.mp4"), tagged = dir.file("tagged.mkv");
  // Stored a quarter turn anticlockwise; the tag says to turn it clockwise to show it.
  ASSERT_TRUE(ffmpeg(rotated("transpose=cclock"), "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", plain));
  ASSERT_TRUE(remuxWithTag(plain, tagged, "rotate", "90"));
  const Outcome outcome = convertNow(tagged, dir.file("LOOP.mov"));
  ASSERT_TRUE(outcome.result);
  ASSERT_TRUE(*outcome.result) << outcome.result->error().message;
  // The same number means opposite turns in the two fixtures: the Matroska tag 90 is read as 90
  // clockwise, while rotate=90 written to a MOV becomes a matrix that examine() reports as 270.
  // This fixture is therefore stored with cclock, the Portrait_rotate90 one with clock.
  EXPECT_EQ(outcome.result->value().source.rotation, 90);
  expectFitted(outcome.result->value().poster, {438, 0, 843, 720});
}

}  // namespace
}  // namespace tamberlo::media
