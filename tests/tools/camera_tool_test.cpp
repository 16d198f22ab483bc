// tamberlo-camera against the real extension, run as people and scripts run it.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QImage>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "platform/base/atomic_file.h"
#include "platform/cmio/wire/rendezvous.h"
#include "shared/camera_identity.h"
#include "tests/extension/camera_test_support.h"
#include "tests/support/error_printing.h"
#include "tests/support/small_filesystem.h"
#include "tools/tamberlo-camera/picture_file.h"

using namespace tamberlo;
using namespace tamberlo::testing;

namespace {

// Runs the built tamberlo-camera program as a child process and judges it by its exit code, its
// output and what readers of the camera then see. runTool() makes one finished run into a Result,
// while tests that must watch the camera during a feed hold the ChildProcess themselves and end it
// with SIGINT. Under the fixture an extension process serves the camera, and a FrameRecorder or a
// snapshot file shows what clients receive. The picture writer is also tested directly with
// injected write errors. The last test has no extension and points the tool at a service folder
// that is missing, then at one open to everyone.
struct Result {
  int exitCode = -1;
  std::string output;
};

// Blocks until the program ends or the timeout passes. The exit code is replaced only after a
// normal exit, so a timeout or a death by signal leaves -1, which no test expecting 0, 1 or 2
// accepts.
Result runTool(const std::vector<std::string>& args, const std::string& logPath, std::chrono::milliseconds timeout = 60s) {
  std::vector<std::string> argv{binPath("tamberlo-camera")};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv, {}, logPath);
  const auto status = child.wait(timeout);
  Result result;
  result.output = child.output();
  if (status && WIFEXITED(*status)) result.exitCode = WEXITSTATUS(*status);
  return result;
}

// Moves on one character after each match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and another
// process can read the whole file straight afterwards.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that cannot be opened gives an empty string, the same as an empty file, so a test that
// compares two readings first has to know that the earlier one was not empty.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Channels run from 0 to 255 here even for 16-bit pictures; makePicture() widens them as it writes
// the raw bytes.
struct Rgba {
  int r, g, b, a;
};

// A picture file made by ffmpeg (not by the Qt readers under test) from raw pixels: the left
// half one colour, the right half another. 16-bit formats take each channel times 257.
bool makePicture(const std::string& path, int width, int height, Rgba left, Rgba right, const std::string& rawFormat,
                 const std::string& outputOptions) {
  // Exactly this format name switches to two bytes a channel. With any other name four bytes are
  // written for each pixel, so rawFormat has to be a four-byte format with the channels in the
  // order r, g, b, a.
  const bool deep = rawFormat == "rgba64be";
  std::string raw;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgba& c = x < width / 2 ? left : right;
      for (int channel : {c.r, c.g, c.b, c.a}) {
        // 0x33 is written as the bytes 33 33, which read as 0x3333 = 13107 = 51 × 257. A reader
        // that scales 16 bits down to 8 gets 0x33 back.
        if (deep) raw += static_cast<char>(channel);  // high byte, then low byte: value × 257
        raw += static_cast<char>(channel);
      }
    }
  writeFile(path + ".raw", raw);
  // The shell splits this line at spaces. That lets outputOptions carry several options in one
  // string, and it means the path must not contain spaces.
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt " + rawFormat + " -s " + std::to_string(width) +
                              "x" + std::to_string(height) + " -i " + path + ".raw " + outputOptions + " " + path;
  // A missing ffmpeg gives a non-zero status as well, so the caller sees it as false just like a
  // failed conversion.
  return std::system(command.c_str()) == 0;
}

// The pixel at (x, y) of a BGRA frame, as RGBA.
Rgba pixelAt(const media::Frame& frame, int x, int y) {
  // The lock lasts until the function returns, by which time the four channels have been copied
  // out of the buffer.
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  // Rows are stepped by bytesPerRow because a buffer's rows may be longer than width × 4. The
  // bytes of a pixel lie as B, G, R, A, so red is p[2] and blue is p[0].
  const uint8_t* p = lock.data() + static_cast<size_t>(y) * frame->bytesPerRow() + static_cast<size_t>(x) * 4;
  return {p[2], p[1], p[0], p[3]};
}

// The tolerance covers the colours only. Alpha has to be exactly 255, whatever expected.a holds,
// because the camera's frames are expected to be opaque.
bool near(const Rgba& seen, const Rgba& expected, int tolerance) {
  return std::abs(seen.r - expected.r) <= tolerance && std::abs(seen.g - expected.g) <= tolerance &&
         std::abs(seen.b - expected.b) <= tolerance && seen.a == 255;
}

std::string describe(const Rgba& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a) + ")";
}

// GoogleTest makes a new fixture for each test, so each one starts with its own extension process,
// its own folder and a camera nobody has fed yet.
class CameraToolTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so an extension that did not start is
  // reported once with its log and not as a string of failed tool runs.
  void SetUp() override { ASSERT_TRUE(extension.started()) << extension.log(); }
  // The running number gives each run in a test its own log, so the output of one cannot be
  // mistaken for that of another.
  Result tool(const std::vector<std::string>& args) { return runTool(args, temp.path() + "/tool" + std::to_string(runs++) + ".log"); }

  ExtensionProcess extension;
  TempFolder temp;
  int runs = 0;
};

TEST_F(CameraToolTest, ListJsonDescribesTheDeviceAndItsStreams) {
  const Result result = tool({"list", "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::string& json = result.output;
  EXPECT_NE(json.find(std::string("\"uid\":\"") + camera::kDeviceID + "\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"manufacturer\":\"Tamberlo\""), std::string::npos);
  EXPECT_NE(json.find("\"model\":\"Tamberlo Virtual Camera\""), std::string::npos);
  EXPECT_NE(json.find("\"transportType\":\"virt\""), std::string::npos);
  // A dot does not match a line break in this regex, so both streams must be on one line, the
  // video stream with direction 1 before the input with direction 0. Of the uids only the endings
  // A2 and A3 are fixed.
  const std::regex streams(
      "\"name\":\"Tamberlo Video\",\"uid\":\"[0-9A-F-]+A2\",\"direction\":1,\"format\":\\{\"pixelFormat\":\"BGRA\","
      "\"width\":1280,\"height\":720,\"frameRate\":30\\.000\\}.*\"name\":\"Tamberlo Input\",\"uid\":\"[0-9A-F-]+A3\","
      "\"direction\":0");
  EXPECT_TRUE(std::regex_search(json, streams)) << json;
  const Result text = tool({"list"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.output.find("Tamberlo Input"), std::string::npos) << text.output;
}

TEST_F(CameraToolTest, WatchJsonReportsEveryClient) {
  const Result result = tool({"watch", "--seconds", "1.5", "--clients", "3", "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::regex client(
      "\\{\"frames\":([0-9]+),\"fps\":([0-9.]+),\"maxGapMs\":([0-9.]+),\"placeholderFrames\":([0-9]+),"
      "\"firstFrameMs\":([0-9.]+)\\}");
  int clients = 0;
  // The groups are, in order, frames, fps, longest gap, placeholder frames and time to the first
  // frame. An object with a member missing, added or moved does not match and is then missing from
  // the count below.
  for (std::sregex_iterator it(result.output.begin(), result.output.end(), client), end; it != end; ++it) {
    ++clients;
    const int frames = std::stoi((*it)[1]);
    EXPECT_GT(frames, 0);
    // The camera runs at 30 frames a second and 31.5 allows 5 per cent for measuring over a short
    // run. There is no lower limit, so a slow machine does not fail the test.
    EXPECT_LE(std::stod((*it)[2]), 31.5) << "faster than the camera's rate";
    EXPECT_EQ(std::stoi((*it)[4]), frames) << "nobody feeds: every frame is the placeholder";
    EXPECT_GT(std::stod((*it)[5]), 0) << "a client that had frames names no time for its first";
  }
  EXPECT_EQ(clients, 3) << result.output;
  // rfind() with position 0 can match only at the very start, so this also proves that nothing was
  // printed before the JSON.
  EXPECT_EQ(result.output.rfind("{\"clients\":[", 0), 0u) << result.output;
}

TEST_F(CameraToolTest, FeedThenSnapshotShowsTheColour) {
  const std::string log = temp.path() + "/feed.log";
  // Started directly and not through tool(), which would wait for the feed to end. The 30 seconds
  // are an upper limit; the test stops the feed itself.
  ChildProcess feeder({binPath("tamberlo-camera"), "feed", "--color", "3366CC", "--seconds", "30"}, {}, log);
  FrameRecorder watcher;
  auto camera = findCamera();
  ASSERT_TRUE(camera);
  ASSERT_EQ(watcher.start(*camera), cmio::ServiceStatus::Ok);
  // The first frames may still be the placeholder, so the snapshot waits until a client has
  // received the fed colour. The word is alpha, red, green, blue: FF, then 33 66 CC.
  ASSERT_TRUE(watcher.waitUntil([](const auto& a) { return !a.empty() && a.back().word == 0xFF3366CC; }, 20s))
      << feeder.output();

  const std::string png = temp.path() + "/snap.png";
  const Result snapshot = tool({"snapshot", png});
  ASSERT_EQ(snapshot.exitCode, 0) << snapshot.output;
  const QImage image(QString::fromStdString(png), "PNG");
  ASSERT_EQ(image.size(), QSize(1280, 720));
  // PNG loses nothing, so the pixel must match exactly; the JPEG below is allowed a difference of
  // 6 in blue.
  EXPECT_EQ(image.pixel(640, 360), 0xFF3366CCu);
  // Another suffix, another format.
  const std::string jpeg = temp.path() + "/snap.jpg";
  ASSERT_EQ(tool({"snapshot", jpeg}).exitCode, 0);
  // Looks at the file's first bytes because QImage can recognise a format by its content, so
  // loading the picture would not show that the suffix chose the format.
  EXPECT_EQ(readFile(jpeg).substr(0, 3), "\xFF\xD8\xFF") << "not a JPEG";
  const QImage decoded(QString::fromStdString(jpeg));
  ASSERT_EQ(decoded.size(), QSize(1280, 720));
  EXPECT_LE(std::abs(qBlue(decoded.pixel(640, 360)) - 0xCC), 6);

  // Ending the feed stops the input stream: the camera goes back to its placeholder.
  feeder.signal(SIGINT);
  const auto status = feeder.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << feeder.output();
  EXPECT_NE(feeder.output().find("pushed"), std::string::npos);
  EXPECT_TRUE(extension.waitForLog("sink stopped"));
  // back() needs no check for an empty list here, since the earlier wait on this recorder
  // succeeded only once a frame had arrived.
  EXPECT_TRUE(watcher.waitUntil([](const auto& a) { return a.back().word == camera::kPlaceholderWord; }, 10s));
}

// A snapshot that cannot be written whole leaves the older one as it was, and says why.
TEST_F(CameraToolTest, SnapshotOnAFullDiskLeavesTheOlderPicture) {
  // 2 MiB, not the default 512 KiB, so that the first snapshot has room before fill() takes what
  // is left.
  SmallFilesystem disk(2 * 1024 * 1024);
  if (disk.path().empty()) GTEST_SKIP() << disk.unavailable();
  const std::string png = disk.file("snap.png");
  ASSERT_EQ(tool({"snapshot", png}).exitCode, 0);
  const std::string before = readFile(png);
  ASSERT_FALSE(before.empty());

  // Filled only after the first snapshot, so there is an older picture to lose.
  ASSERT_TRUE(disk.fill());
  const Result full = tool({"snapshot", png});
  EXPECT_EQ(full.exitCode, 1) << full.output;
  EXPECT_NE(full.output.find("the disk is full"), std::string::npos) << full.output;
  EXPECT_EQ(readFile(png), before);

  // With space again the same command must work, which shows that the failed attempt left nothing
  // behind that blocks the next one.
  disk.release();
  EXPECT_EQ(tool({"snapshot", png}).exitCode, 0);
}

// Calls the tool's picture writer in this process, where a write error can be injected, so it
// needs neither the extension nor a small disk.
TEST(PictureFileTest, AFailingWriteLeavesTheOlderPicture) {
  TempFolder folder;
  auto frame = media::PixelBufferPool::shared().create(camera::kFrameWidth, camera::kFrameHeight);
  ASSERT_TRUE(frame.ok());
  const std::string path = folder.file("snap.png");
  ASSERT_TRUE(tools::writeFrameToPictureFile(*frame, path).ok());
  const std::string before = readFile(path);
  for (int error : {ENOSPC, EIO, EDQUOT}) {
    SCOPED_TRACE(std::strerror(error));
    // Returns the chosen errno for the write step and 0, no fault, for the other steps.
    files::setWriteFaultForTesting([error](files::WriteStep step, const std::string&) {
      return step == files::WriteStep::write ? error : 0;
    });
    const auto written = tools::writeFrameToPictureFile(*frame, path);
    // Taken away before the first ASSERT, because a failing one returns from the test and would
    // leave the fault in place for later writes.
    files::setWriteFaultForTesting(nullptr);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().domain, ErrorDomain::posix);
    EXPECT_EQ(written.error().code, error);
    EXPECT_EQ(readFile(path), before);
  }
}

TEST_F(CameraToolTest, FeedOfAPictureReachesClientsFittedAndCentred) {
  const Rgba red{220, 30, 40, 255}, blue{20, 60, 200, 255}, black{0, 0, 0, 255};
  struct Case {
    const char* what;
    std::string file;
    int width, height;
    Rgba left, right;          // as written into the file
    Rgba expectLeft, expectRight;  // as the camera shows them
    std::string rawFormat, options;
    // The largest difference allowed in each colour channel. JPEG is lossy and gets 10. The half
    // transparent case gets 2 for rounding: 200 × 128 / 255 is about 100, and 100 and 60 become
    // about 50 and 30.
    int tolerance;
  } cases[] = {
      // 4:3, so it is pillarboxed: 960 × 720 from x = 160.
      {"JPEG", "photo.jpg", 40, 30, red, blue, red, blue, "rgba", "-q:v 1 -pix_fmt yuvj444p", 10},
      // 4:1, so it is letterboxed: 1280 × 320 from y = 200. The right half is half transparent:
      // it shows over black at half strength.
      {"PNG with alpha", "alpha.png", 80, 20, red, {200, 100, 60, 128}, red, {100, 50, 30, 255}, "rgba",
       "-pix_fmt rgba", 2},
      {"16-bit PNG", "deep.png", 40, 30, {0x33, 0x66, 0x99, 255}, {0xCC, 0x11, 0x88, 255}, {0x33, 0x66, 0x99, 255},
       {0xCC, 0x11, 0x88, 255}, "rgba64be", "-pix_fmt rgb48be", 1},
  };
  FrameRecorder watcher;
  auto camera = findCamera();
  ASSERT_TRUE(camera);
  ASSERT_EQ(watcher.start(*camera), cmio::ServiceStatus::Ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temp.path() + "/" + c.file;
    ASSERT_TRUE(makePicture(path, c.width, c.height, c.left, c.right, c.rawFormat, c.options));
    if (c.rawFormat == "rgba64be") {
      // In a PNG the bit depth is byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk
      // type, then 4 each for width and height. Without this check an 8-bit file could pass as the
      // 16-bit case.
      ASSERT_EQ(readFile(path).at(24), 16) << "the fixture is not a 16-bit PNG";
    }

    // Where the fitted picture lies in the 1280 × 720 frame.
    const double scale = std::min(1280.0 / c.width, 720.0 / c.height);
    // For 40 × 30 the scale is min(32, 24) = 24, which gives 960 × 720. For 80 × 20 it is min(16,
    // 36) = 16, which gives 1280 × 320.
    const int fittedWidth = static_cast<int>(c.width * scale), fittedHeight = static_cast<int>(c.height * scale);
    const int left = (1280 - fittedWidth) / 2, top = (720 - fittedHeight) / 2;
    const int middleY = top + fittedHeight / 2;
    struct Probe {
      int x, y;
      Rgba expected;
    };
    // The probes sit in the middle of each half, away from the edge where scaling mixes the two
    // colours. For the 40 × 30 pictures they are x = 400 and x = 880 at y = 360.
    std::vector<Probe> probes{{left + fittedWidth / 4, middleY, c.expectLeft}, {left + fittedWidth * 3 / 4, middleY, c.expectRight}};
    // One probe in the middle of each black bar: x = 80 and 1199 for bars 160 wide, and below that
    // y = 100 and 619 for bars 200 high.
    if (left > 0) probes.insert(probes.end(), {{left / 2, middleY, black}, {1279 - left / 2, middleY, black}});
    if (top > 0) probes.insert(probes.end(), {{640, top / 2, black}, {640, 719 - top / 2, black}});

    ChildProcess feeder({binPath("tamberlo-camera"), "feed", path, "--seconds", "30"}, {}, temp.path() + "/" + c.file + ".log");
    std::string seen;
    bool shown = false;
    // The pause is the loop's step, so the continue taken while there is no frame yet also waits
    // 20 ms instead of spinning.
    for (const auto deadline = Clock::now() + 20s; !shown && Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      const media::Frame frame = watcher.lastFrame();
      if (!frame) continue;
      // A frame counts only if every probe matches within that same frame. A placeholder or the
      // previous case's picture fails here and the loop looks again.
      shown = true;
      seen.clear();
      for (const Probe& probe : probes) {
        const Rgba pixel = pixelAt(frame, probe.x, probe.y);
        seen += " (" + std::to_string(probe.x) + "," + std::to_string(probe.y) + ")=" + describe(pixel);
        shown = shown && near(pixel, probe.expected, c.tolerance);
      }
    }
    EXPECT_TRUE(shown) << "last frame seen:" << seen << "\n" << feeder.output();
    feeder.signal(SIGINT);
    // The next case starts a feeder of its own, so this one has to be gone first.
    const auto status = feeder.wait(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << feeder.output();
  }
}

TEST_F(CameraToolTest, ProblemsGiveAClearMessageAndExitStatus) {
  const std::string broken = temp.path() + "/broken.png";
  // The PNG signature is right but no valid chunk follows, so the file looks like a PNG at its
  // start and fails only when it is decoded.
  std::ofstream(broken) << "\x89PNG\r\n\x1a\nnot really";
  const std::string notes = temp.path() + "/notes.jpg";
  std::ofstream(notes) << "Shopping: bread, milk.\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // 1 means the command was understood but failed, 2 that the command line itself was wrong. The
    // broken picture together with a colour gives 2, so the arguments are judged before the file's
    // content.
    int exitCode;
    const char* message;
  } cases[] = {
      {"unreadable picture", {"feed", broken, "--seconds", "1"}, 1, "cannot read"},
      {"text that is not a picture", {"feed", notes, "--seconds", "1"}, 1, "as a picture"},
      {"a folder", {"feed", temp.path(), "--seconds", "1"}, 1, "cannot read"},
      {"missing picture", {"feed", temp.path() + "/none.png"}, 1, "cannot open"},
      {"no command", {}, 2, "usage"},
      {"unknown command", {"dance"}, 2, "unknown command"},
      {"bad colour", {"feed", "--color", "blue"}, 2, "RRGGBB"},
      {"picture and colour", {"feed", broken, "--color", "112233"}, 2, "either"},
      {"bad client count", {"watch", "--clients", "0"}, 2, "--clients"},
      {"json where it makes no sense", {"snapshot", "x.png", "--json"}, 2, "--json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result result = tool(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
}

TEST(CameraToolWithoutCamera, WatchAndFeedFailWhenTheCameraCannotBeFound) {
  TempFolder temp;
  const std::string empty = temp.path() + "/nobody-serves-here";
  // Set in this process so that the tools it starts inherit it. The folder itself does not exist
  // yet.
  setenv(cmio::kServiceDirEnvironment, empty.c_str(), 1);
  const Result watch = runTool({"watch", "--seconds", "1", "--json"}, temp.path() + "/watch.log");
  EXPECT_NE(watch.exitCode, 0);
  EXPECT_NE(watch.output.find("camera not found"), std::string::npos) << watch.output;
  const Result feed = runTool({"feed", "--color", "000000", "--seconds", "1"}, temp.path() + "/feed.log");
  EXPECT_EQ(feed.exitCode, 1);
  EXPECT_NE(feed.output.find("camera not found"), std::string::npos) << feed.output;
  const Result list = runTool({"list", "--json"}, temp.path() + "/list.log");
  EXPECT_EQ(list.exitCode, 1) << "scripts cannot tell that there is no camera";
  // The JSON stays well formed and empty while the exit status and the message report the failure,
  // so a script can rely on either.
  EXPECT_NE(list.output.find("{\"devices\":[]}"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("camera not found"), std::string::npos) << list.output;
  EXPECT_EQ(countOf(list.output, "\"uid\""), 0u);
  const Result listText = runTool({"list"}, temp.path() + "/list-text.log");
  EXPECT_EQ(listText.exitCode, 1);
  EXPECT_NE(listText.output.find("camera not found"), std::string::npos) << listText.output;

  // A folder others can write to is named as the reason.
  ASSERT_EQ(mkdir(empty.c_str(), 0777), 0);
  // mkdir() takes the umask off the mode, so 0777 usually ends up as 0755. chmod() is not subject
  // to the umask and really opens the folder to everyone.
  ASSERT_EQ(chmod(empty.c_str(), 0777), 0);
  const Result refused = runTool({"watch", "--seconds", "1"}, temp.path() + "/refused.log");
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.output.find("not private"), std::string::npos) << refused.output;
  const Result listRefused = runTool({"list"}, temp.path() + "/list-refused.log");
  EXPECT_EQ(listRefused.exitCode, 1);
  EXPECT_NE(listRefused.output.find("not private"), std::string::npos) << listRefused.output;
}

}  // namespace
