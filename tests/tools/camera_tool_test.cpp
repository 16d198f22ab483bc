// tamberlo-camera against the real extension, run as people and scripts run it.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "platform/cmio/rendezvous.h"
#include "shared/camera_identity.h"
#include "tests/extension/camera_test_support.h"
#include "tools/tamberlo-camera/image_codec.h"

using namespace tamberlo;
using namespace tamberlo::testing;

namespace {

struct Result {
  int exitCode = -1;
  std::string output;
};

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

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CameraToolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(extension.started()) << extension.log(); }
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
      "\\{\"frames\":([0-9]+),\"fps\":([0-9.]+),\"maxGapMs\":([0-9.]+),\"placeholderFrames\":([0-9]+)\\}");
  int clients = 0;
  for (std::sregex_iterator it(result.output.begin(), result.output.end(), client), end; it != end; ++it) {
    ++clients;
    const int frames = std::stoi((*it)[1]);
    EXPECT_GT(frames, 0);
    EXPECT_LE(std::stod((*it)[2]), 31.5) << "faster than the camera's rate";
    EXPECT_EQ(std::stoi((*it)[4]), frames) << "nobody feeds: every frame is the placeholder";
  }
  EXPECT_EQ(clients, 3) << result.output;
  EXPECT_EQ(result.output.rfind("{\"clients\":[", 0), 0u) << result.output;
}

TEST_F(CameraToolTest, FeedThenSnapshotShowsTheColour) {
  const std::string log = temp.path() + "/feed.log";
  ChildProcess feeder({binPath("tamberlo-camera"), "feed", "--color", "3366CC", "--seconds", "30"}, {}, log);
  FrameRecorder watcher;
  auto camera = findCamera();
  ASSERT_TRUE(camera);
  ASSERT_EQ(watcher.start(*camera), cmio::kNoError);
  ASSERT_TRUE(watcher.waitUntil([](const auto& a) { return !a.empty() && a.back().word == 0xFF3366CC; }, 20s))
      << feeder.output();

  const std::string png = temp.path() + "/snap.png";
  const Result snapshot = tool({"snapshot", png});
  ASSERT_EQ(snapshot.exitCode, 0) << snapshot.output;
  std::string error;
  const auto image = tools::readImageFile(png, &error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->width, 1280);
  ASSERT_EQ(image->height, 720);
  const uint8_t* middle = &image->pixels[(360 * 1280 + 640) * 4];
  EXPECT_EQ(middle[0], 0x33);
  EXPECT_EQ(middle[1], 0x66);
  EXPECT_EQ(middle[2], 0xCC);

  // Ending the feed stops the input stream: the camera goes back to its placeholder.
  feeder.signal(SIGINT);
  const auto status = feeder.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << feeder.output();
  EXPECT_NE(feeder.output().find("pushed"), std::string::npos);
  EXPECT_TRUE(extension.waitForLog("sink stopped"));
  EXPECT_TRUE(watcher.waitUntil([](const auto& a) { return a.back().word == camera::kPlaceholderWord; }, 10s));
}

TEST_F(CameraToolTest, FeedOfAPictureFillsTheFrame) {
  // A 2 × 1 PPM: red then blue; scaled to fit, it covers the frame side by side.
  const std::string ppm = temp.path() + "/two.ppm";
  std::ofstream(ppm, std::ios::binary) << "P6\n2 1\n255\n" << std::string("\xFF\x00\x00\x00\x00\xFF", 6);
  const Result fed = tool({"feed", ppm, "--seconds", "2"});
  ASSERT_EQ(fed.exitCode, 0) << fed.output;
  EXPECT_GE(std::stoi(fed.output.substr(fed.output.find("pushed ") + 7)), 10) << fed.output;
}

TEST_F(CameraToolTest, ProblemsGiveAClearMessageAndExitStatus) {
  const std::string broken = temp.path() + "/broken.png";
  std::ofstream(broken) << "\x89PNG\r\n\x1a\nnot really";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {"unreadable picture", {"feed", broken, "--seconds", "1"}, 1, "cannot read"},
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
  setenv(cmio::kServiceDirEnvironment, empty.c_str(), 1);
  const Result watch = runTool({"watch", "--seconds", "1", "--json"}, temp.path() + "/watch.log");
  EXPECT_NE(watch.exitCode, 0);
  EXPECT_NE(watch.output.find("camera not found"), std::string::npos) << watch.output;
  const Result feed = runTool({"feed", "--color", "000000", "--seconds", "1"}, temp.path() + "/feed.log");
  EXPECT_EQ(feed.exitCode, 1);
  EXPECT_NE(feed.output.find("camera not found"), std::string::npos) << feed.output;
  const Result list = runTool({"list", "--json"}, temp.path() + "/list.log");
  EXPECT_EQ(list.exitCode, 1) << "scripts cannot tell that there is no camera";
  EXPECT_NE(list.output.find("{\"devices\":[]}"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("camera not found"), std::string::npos) << list.output;
  EXPECT_EQ(countOf(list.output, "\"uid\""), 0u);
  const Result listText = runTool({"list"}, temp.path() + "/list-text.log");
  EXPECT_EQ(listText.exitCode, 1);
  EXPECT_NE(listText.output.find("camera not found"), std::string::npos) << listText.output;

  // A folder others can write to is named as the reason.
  ASSERT_EQ(mkdir(empty.c_str(), 0777), 0);
  ASSERT_EQ(chmod(empty.c_str(), 0777), 0);
  const Result refused = runTool({"watch", "--seconds", "1"}, temp.path() + "/refused.log");
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.output.find("not private"), std::string::npos) << refused.output;
  const Result listRefused = runTool({"list"}, temp.path() + "/list-refused.log");
  EXPECT_EQ(listRefused.exitCode, 1);
  EXPECT_NE(listRefused.output.find("not private"), std::string::npos) << listRefused.output;
}

}  // namespace
