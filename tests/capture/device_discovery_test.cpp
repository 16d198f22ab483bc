#include "platform/capture/device_discovery.h"
#include "platform/capture/device_monitor.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "shared/camera_identity.h"
#include "tests/media/movie_fixtures.h"
#include "tests/support/error_printing.h"

namespace tamberlo::capture {
namespace {

using tamberlo::testing::TempFolder;

DiscoveryEnvironment environmentIn(const TempFolder& dir, std::string testCamera = {}) {
  DiscoveryEnvironment environment;
  environment.devDir = dir.path();
  environment.byIdDir = dir.file("by-id");
  environment.byPathDir = dir.file("by-path");
  environment.sysfsDir = dir.file("sys");
  environment.testCamera = std::move(testCamera);
  return environment;
}

TEST(DeviceDiscoveryTest, NoCamerasGivesAnEmptyList) {
  TempFolder dir;
  EXPECT_TRUE(DeviceDiscoverySession::devices(environmentIn(dir)).empty());
  // A devDir that does not exist must give the same empty list as an empty folder.
  DiscoveryEnvironment missing;
  missing.devDir = dir.file("no-such-dev");
  EXPECT_TRUE(DeviceDiscoverySession::devices(missing).empty());
}

TEST(DeviceDiscoveryTest, NodesThatAreNotCamerasAreLeftOut) {
  TempFolder dir;
  std::ofstream(dir.file("video0")) << "a plain file";     // opens, but is no V4L2 device
  // Like video0 this has a valid node name, so only the device query can rule it out.
  std::ofstream(dir.file("video1"));
  std::ofstream(dir.file("videoX")) << "not a node name";
  EXPECT_TRUE(DeviceDiscoverySession::devices(environmentIn(dir)).empty());
}

TEST(DeviceDiscoveryTest, VideoNodesComeInNumericOrder) {
  TempFolder dir;
  // Sorted as text, video10 would come before video2; comparing the numbers gives 0, 2, 10. Names
  // without a number after "video" are dropped.
  for (const char* name : {"video10", "video2", "video0", "videoa", "vid", "video"}) std::ofstream(dir.file(name));
  EXPECT_EQ(videoNodes(dir.path()), (std::vector<std::string>{"video0", "video2", "video10"}));
}

TEST(DeviceDiscoveryTest, TheTestCameraIsListedFirstWithItsOwnIdentity) {
  TempFolder dir;
  auto pattern = DeviceDiscoverySession::devices(environmentIn(dir, "pattern"));
  ASSERT_EQ(pattern.size(), 1u);
  EXPECT_EQ(pattern[0]->uniqueID(), kTestPatternID);
  EXPECT_EQ(pattern[0]->localizedName(), kTestPatternName);
  EXPECT_EQ(pattern[0]->kind(), CaptureDevice::Kind::TestPattern);

  auto movie = DeviceDiscoverySession::devices(environmentIn(dir, "/movies/desk loop.mov"));
  ASSERT_EQ(movie.size(), 1u);
  // The identity holds the whole path and the visible name just the file name, so movies of one
  // name in different folders stay distinct.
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
    // Without either link name the identity is built from driver, bus and index: vivid,
    // platform:vivid-000 and 1 give v4l2:vivid:platform:vivid-000:video-index1. Tamberlo's
    // loopback needs both driver and card to match, as the last two cases show.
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

// Stand-in sysfs: a node's "device" link into a tree of USB devices, as the kernel lays it out.
void attachNode(const TempFolder& dir, const std::string& node, const std::string& usbDevice, const char* removable) {
  namespace fs = std::filesystem;
  const fs::path device = fs::path(dir.file("devices")) / usbDevice;
  // A USB interface is a folder inside its device: usb1/1-5 holds 1-5:1.0. The node links to the
  // interface while "removable" lies in the device, so placementOf has to look above the link's
  // target.
  const fs::path interface = device / (device.filename().string() + ":1.0");
  fs::create_directories(interface);
  if (removable) std::ofstream(device / "removable") << removable << "\n";
  fs::create_directories(dir.file("sys") + "/" + node);
  fs::create_directory_symlink(interface, dir.file("sys") + "/" + node + "/device");
  // The node holds its own name, which the test's probe reads back as the card.
  std::ofstream(dir.file(node)) << node << "\n";
}

TEST(DeviceDiscoveryTest, ExternalCamerasComeBeforeBuiltInOnes) {
  TempFolder dir;
  attachNode(dir, "video0", "usb1/1-5", "fixed");       // the laptop's own camera
  attachNode(dir, "video2", "usb1/1-7", nullptr);       // no word from the firmware
  attachNode(dir, "video4", "usb2/2-1", "removable");   // plugged in
  attachNode(dir, "video6", "usb2/2-2", "removable");
  std::ofstream(dir.file("video8")) << "video8\n";      // no sysfs entry at all
  DiscoveryEnvironment environment = environmentIn(dir, "pattern");
  // Replaces the V4L2 query, which plain files would fail. With the card set to the node's name,
  // localizedName shows where each entry came from.
  environment.probe = [](const std::string& node) -> std::optional<V4l2Capabilities> {
    std::ifstream in(node);
    std::string card;
    in >> card;
    return V4l2Capabilities{"uvcvideo", card, "usb-" + card, true};
  };
  std::vector<std::string> order;
  for (const auto& device : DeviceDiscoverySession::devices(environment)) order.push_back(device->localizedName());
  // The test camera leads, then external (4, 6), unknown (2, 8) and built-in (0), in numeric order
  // within each group. video2 is unknown for want of a "removable" file, video8 for want of any
  // sysfs entry.
  EXPECT_EQ(order, (std::vector<std::string>{kTestPatternName, "video4", "video6", "video2", "video8", "video0"}));
  EXPECT_EQ(placementOf(dir.file("sys"), "video4"), Placement::External);
  EXPECT_EQ(placementOf(dir.file("sys"), "video0"), Placement::BuiltIn);
  EXPECT_EQ(placementOf(dir.file("sys"), "video9"), Placement::Unknown);
}

// True when the monitor reports a change within `timeoutMs`.
bool changeSeen(DeviceMonitor& monitor, int timeoutMs = 5000) {
  // poll gives 0 on timeout and a negative value on error; both count as no change. A readable
  // descriptor is not enough either, since readEvents decides whether the events concern cameras.
  pollfd entry{monitor.fd(), POLLIN, 0};
  if (::poll(&entry, 1, timeoutMs) <= 0) return false;
  return monitor.readEvents();
}

TEST(DeviceMonitorTest, ReportsVideoNodesAndTheirLinksOnly) {
  TempFolder dir;
  DiscoveryEnvironment environment = environmentIn(dir);
  // The link folders now lie below v4l, which does not exist yet, so the monitor must pick them up
  // later.
  environment.byIdDir = dir.file("v4l/by-id");
  environment.byPathDir = dir.file("v4l/by-path");
  Result<DeviceMonitor> watching = DeviceMonitor::watch(environment);
  ASSERT_TRUE(watching) << watching.error().message;
  DeviceMonitor& monitor = *watching;
  // With nothing pending the read must return false at once; a blocking read would hang the test
  // here.
  EXPECT_FALSE(monitor.readEvents());

  std::ofstream(dir.file("ttyUSB0"));
  // Silence can only be shown by waiting out the timeout, so this wait is cut from 5 seconds to
  // 300 ms.
  EXPECT_FALSE(changeSeen(monitor, 300)) << "not a camera";
  std::ofstream(dir.file("video0"));
  EXPECT_TRUE(changeSeen(monitor)) << "plugged in";
  // A node that could not be opened before may open after a mode change, so that must be reported
  // too.
  ASSERT_EQ(::chmod(dir.file("video0").c_str(), 0660), 0);
  EXPECT_TRUE(changeSeen(monitor)) << "udev's permissions";
  ASSERT_EQ(::mkdir(dir.file("v4l").c_str(), 0755), 0);
  EXPECT_TRUE(changeSeen(monitor)) << "the links' folder";
  ASSERT_EQ(::mkdir(dir.file("v4l/by-id").c_str(), 0755), 0);
  EXPECT_TRUE(changeSeen(monitor));
  // The target is relative to the link's own folder: two levels above v4l/by-id is the folder that
  // holds video0.
  ASSERT_EQ(::symlink("../../video0", dir.file("v4l/by-id/usb-Acme-video-index0").c_str()), 0);
  EXPECT_TRUE(changeSeen(monitor)) << "a link made after the node";
  ASSERT_EQ(::unlink(dir.file("video0").c_str()), 0);
  EXPECT_TRUE(changeSeen(monitor)) << "unplugged";

  DiscoveryEnvironment nowhere;
  nowhere.devDir = dir.file("no-such-dev");
  // Discovery treats a missing devDir as an empty list, but the monitor must report it as an
  // error.
  const Result<DeviceMonitor> unwatched = DeviceMonitor::watch(nowhere);
  ASSERT_FALSE(unwatched);
  EXPECT_EQ(unwatched.error().domain, ErrorDomain::posix);
  EXPECT_EQ(unwatched.error().code, ENOENT);
  EXPECT_NE(unwatched.error().message.find("No such file"), std::string::npos) << unwatched.error().message;
}

TEST(DeviceDiscoveryTest, WhereACameraComesFromIsShownOnlyWhenItsNameIsTaken) {
  using Kind = CaptureDevice::Kind;
  const auto camera = [](Kind kind, std::string id, std::string name, std::string location) {
    return std::make_shared<CaptureDevice>(kind, std::move(id), std::move(name), std::move(location));
  };
  const std::vector<CaptureDeviceRef> cameras = {
      camera(Kind::V4L2, "usb-a", "HD Webcam", "/dev/video2"),
      camera(Kind::PipeWire, "pipewire:libcamera_input.a", "HD Webcam", "libcamera_input.a"),
      camera(Kind::PipeWire, "pipewire:libcamera_input.b", "HD Webcam", "libcamera_input.b"),
      camera(Kind::PipeWire, "pipewire:front", "Front Camera", "front"),
      camera(Kind::V4L2, "usb-c", "Side Camera", "/dev/video6"),
  };
  // Three cameras share a name. The path sets the V4L2 one apart, but the two PipeWire ones need
  // their node names as well, because the kind fits both. Unique names stay bare.
  const std::string expected[] = {
      "HD Webcam \u2014 /dev/video2",
      "HD Webcam \u2014 PipeWire libcamera_input.a",
      "HD Webcam \u2014 PipeWire libcamera_input.b",
      "Front Camera",
      "Side Camera",
  };
  for (size_t i = 0; i < cameras.size(); ++i) {
    SCOPED_TRACE(cameras[i]->uniqueID());
    EXPECT_EQ(distinctName(*cameras[i], cameras), expected[i]);
  }
  // One V4L2 and one PipeWire camera of a name: the kind alone tells them apart.
  const std::vector<CaptureDeviceRef> two = {cameras[0], cameras[1]};
  EXPECT_EQ(distinctName(*two[1], two), "HD Webcam \u2014 PipeWire");
  // An empty list holds no rival, so the name stays as it is.
  EXPECT_EQ(distinctName(*cameras[3], {}), "Front Camera");
}

}  // namespace
}  // namespace tamberlo::capture
