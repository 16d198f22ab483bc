#include "platform/capture/device_discovery.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shared/camera_identity.h"
#include "tests/media/movie_fixtures.h"

namespace tamberlo::capture {
namespace {

using tamberlo::testing::TempDir;

DiscoveryEnvironment environmentIn(const TempDir& dir, std::string testCamera = {}) {
  DiscoveryEnvironment environment;
  environment.devDir = dir.path();
  environment.byIdDir = dir.file("by-id");
  environment.byPathDir = dir.file("by-path");
  environment.sysfsDir = dir.file("sys");
  environment.testCamera = std::move(testCamera);
  return environment;
}

TEST(DeviceDiscoveryTest, NoCamerasGivesAnEmptyList) {
  TempDir dir;
  EXPECT_TRUE(DeviceDiscoverySession::devices(environmentIn(dir)).empty());
  DiscoveryEnvironment missing;
  missing.devDir = dir.file("no-such-dev");
  EXPECT_TRUE(DeviceDiscoverySession::devices(missing).empty());
}

TEST(DeviceDiscoveryTest, NodesThatAreNotCamerasAreLeftOut) {
  TempDir dir;
  std::ofstream(dir.file("video0")) << "a plain file";     // opens, but is no V4L2 device
  std::ofstream(dir.file("video1"));
  std::ofstream(dir.file("videoX")) << "not a node name";
  EXPECT_TRUE(DeviceDiscoverySession::devices(environmentIn(dir)).empty());
}

TEST(DeviceDiscoveryTest, VideoNodesComeInNumericOrder) {
  TempDir dir;
  for (const char* name : {"video10", "video2", "video0", "videoa", "vid", "video"}) std::ofstream(dir.file(name));
  EXPECT_EQ(videoNodes(dir.path()), (std::vector<std::string>{"video0", "video2", "video10"}));
}

TEST(DeviceDiscoveryTest, TheTestCameraIsListedFirstWithItsOwnIdentity) {
  TempDir dir;
  auto pattern = DeviceDiscoverySession::devices(environmentIn(dir, "pattern"));
  ASSERT_EQ(pattern.size(), 1u);
  EXPECT_EQ(pattern[0]->uniqueID(), kTestPatternID);
  EXPECT_EQ(pattern[0]->localizedName(), kTestPatternName);
  EXPECT_EQ(pattern[0]->kind(), CaptureDevice::Kind::TestPattern);

  auto movie = DeviceDiscoverySession::devices(environmentIn(dir, "/movies/desk loop.mov"));
  ASSERT_EQ(movie.size(), 1u);
  EXPECT_EQ(movie[0]->uniqueID(), std::string(kTestMovieIDPrefix) + "/movies/desk loop.mov");
  EXPECT_EQ(movie[0]->localizedName(), "Test Movie Camera (desk loop.mov)");
  EXPECT_EQ(movie[0]->location(), "/movies/desk loop.mov");
  // Stable: the same setting names the same camera next time.
  EXPECT_EQ(DeviceDiscoverySession::devices(environmentIn(dir, "/movies/desk loop.mov"))[0]->uniqueID(),
            movie[0]->uniqueID());
}

TEST(DeviceDiscoveryTest, UniqueIDsSurviveRebootsAndMarkOurOwnCamera) {
  struct Case {
    const char* name;
    V4l2Identity identity;
    std::string expected;
  } cases[] = {
      {"by-id name wins", {"uvcvideo", "HD Webcam", "usb-0000:00:14.0-1", "usb-Acme_HD_Webcam_123-video-index0",
                           "pci-0000:00:14.0-usb-0:1:1.0-video-index0", 0},
       "usb-Acme_HD_Webcam_123-video-index0"},
      {"by-path without by-id", {"uvcvideo", "HD Webcam", "usb-1", "", "pci-0000:00:14.0-usb-0:1:1.0-video-index0", 0},
       "pci-0000:00:14.0-usb-0:1:1.0-video-index0"},
      {"neither: bus and index", {"vivid", "vivid", "platform:vivid-000", "", "", 1},
       "v4l2:vivid:platform:vivid-000:video-index1"},
      {"our loopback camera", {"v4l2 loopback", "Tamberlo", "platform:v4l2loopback-000", "", "", 0},
       camera::kDeviceID},
      {"another loopback", {"v4l2 loopback", "OBS Virtual Camera", "platform:v4l2loopback-001", "", "", 0},
       "v4l2:v4l2 loopback:platform:v4l2loopback-001:video-index0"},
      {"a real camera called Tamberlo", {"uvcvideo", "Tamberlo", "usb-2", "usb-Tamberlo-video-index0", "", 0},
       "usb-Tamberlo-video-index0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uniqueIDFor(c.identity), c.expected);
  }
}

}  // namespace
}  // namespace tamberlo::capture
