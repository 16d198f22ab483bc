/*
 * Builds the list of cameras from three sources: the test setting, the video nodes in the device
 * folder and the PipeWire list. Each node is asked for its capabilities, given an identifier from
 * its links or bus, and placed by walking up its sysfs path; the nodes are then sorted by
 * placement. PipeWire cameras are matched against that sorted list, taking over an entry or
 * joining a separate list that goes last. Helpers answer a failed lookup with an empty or default
 * value, so one unreadable entry does not end the search.
 */
#include "platform/capture/device_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/capture/v4l2_device.h"
#include "shared/camera_identity.h"

namespace tamberlo::capture {
namespace {

// v4l2loopback's driver name.
constexpr const char* kLoopbackDriver = "v4l2 loopback";

// Two different paths match when both lead to character devices with the same device number, as a
// link and its target do. Ordinary files match only by equal path, since they have no device
// number to compare.
bool sameNode(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {};
  struct stat sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
         sa.st_rdev == sb.st_rdev;
}

// The whole rest of the name must be a number from 0 up: "video10" gives 10, while "video",
// "video2x" and "video-1" are refused.
bool parseNodeNumber(const char* name, long* number) {
  if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') return false;
  char* end = nullptr;
  *number = std::strtol(name + 5, &end, 10);
  return *end == '\0' && *number >= 0;
}

// The name of the link in `folder` that resolves to the same node as `node`.
std::string linkTo(const std::string& folder, const std::string& node) {
  struct stat target {};
  if (stat(node.c_str(), &target) != 0) return {};
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  std::vector<std::string> matches;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    const std::string path = folder + "/" + entry->d_name;
    // stat follows the link, so this compares the node behind it with the target; inode and file
    // system are compared too, which keeps ordinary files with equal st_rdev apart.
    if (stat(path.c_str(), &st) == 0 && st.st_rdev == target.st_rdev && st.st_ino == target.st_ino &&
        st.st_dev == target.st_dev) {
      matches.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  // readdir promises no order; sorting makes the same link win each time when several lead to the
  // node, so the identifier built from it stays the same.
  std::sort(matches.begin(), matches.end());
  return matches.empty() ? std::string() : matches.front();
}

// A missing or unreadable index file counts as index 0.
int nodeIndex(const std::string& sysfsDir, const std::string& nodeName) {
  std::ifstream in(sysfsDir + "/" + nodeName + "/index");
  int index = 0;
  return (in >> index) ? index : 0;
}

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Any value but exactly "pattern" is taken as a movie path. "/clips/cat.mp4" is shown as "Test
// Movie Camera (cat.mp4)", while the identifier keeps the full path, so movies of the same name in
// different folders stay distinct.
CaptureDeviceRef testCamera(const std::string& value) {
  if (value == "pattern") {
    return std::make_shared<CaptureDevice>(CaptureDevice::Kind::TestPattern, kTestPatternID, kTestPatternName, "");
  }
  return std::make_shared<CaptureDevice>(CaptureDevice::Kind::TestMovie, kTestMovieIDPrefix + value,
                                         "Test Movie Camera (" + baseName(value) + ")", value);
}

}  // namespace

DiscoveryEnvironment DiscoveryEnvironment::system() {
  DiscoveryEnvironment environment;
  if (const char* value = std::getenv("TAMBERLO_TEST_CAMERA")) environment.testCamera = value;
  environment.pipewire = systemPipeWireCameras();
  return environment;
}

std::vector<std::string> videoNodes(const std::string& devDir) {
  std::vector<std::pair<long, std::string>> nodes;
  if (DIR* dir = opendir(devDir.c_str())) {
    while (dirent* entry = readdir(dir)) {
      long number = 0;
      if (parseNodeNumber(entry->d_name, &number)) nodes.emplace_back(number, entry->d_name);
    }
    closedir(dir);
  }
  // Pairs compare by number first, so video2 comes before video10, which sorting by name would
  // reverse.
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string> names;
  for (auto& node : nodes) names.push_back(std::move(node.second));
  return names;
}

std::string distinctName(const CaptureDevice& camera, const std::vector<CaptureDeviceRef>& cameras) {
  int sameName = 0;
  int sameNameAndKind = 0;
  for (const CaptureDeviceRef& other : cameras) {
    // Entries with the camera's own uniqueID are skipped as well as the object itself, so a camera
    // from an earlier discovery does not count as its own namesake.
    if (!other || other.get() == &camera || other->uniqueID() == camera.uniqueID()) continue;
    if (other->localizedName() != camera.localizedName()) continue;
    ++sameName;
    if (other->kind() == camera.kind()) ++sameNameAndKind;
  }
  if (sameName == 0) return camera.localizedName();
  const std::string separator = " \u2014 ";
  switch (camera.kind()) {
    case CaptureDevice::Kind::PipeWire:
      return camera.localizedName() + separator + (sameNameAndKind > 0 ? "PipeWire " + camera.location() : "PipeWire");
    case CaptureDevice::Kind::V4L2:
    case CaptureDevice::Kind::TestMovie:
      return camera.localizedName() + separator + camera.location();
    case CaptureDevice::Kind::TestPattern:
      break;
  }
  return camera.localizedName() + separator + camera.uniqueID();
}

// The first rule that fits wins. With neither link, driver "uvcvideo", bus "usb-1" and index 0
// give "v4l2:uvcvideo:usb-1:video-index0"; the index keeps apart several nodes of one device.
std::string uniqueIDFor(const V4l2Identity& identity) {
  if (identity.driver == kLoopbackDriver && identity.card == camera::kLoopbackCardLabel) return camera::kDeviceID;
  if (!identity.byIdName.empty()) return identity.byIdName;
  if (!identity.byPathName.empty()) return identity.byPathName;
  return "v4l2:" + identity.driver + ":" + identity.busInfo + ":video-index" + std::to_string(identity.index);
}

Placement placementOf(const std::string& sysfsDir, const std::string& nodeName) {
  // The path is resolved first because the loop climbs by cutting off its last part: that leads to
  // the parent device only on the real path, not through the sysfs links.
  char* resolved = ::realpath((sysfsDir + "/" + nodeName + "/device").c_str(), nullptr);
  if (!resolved) return Placement::Unknown;
  std::string folder(resolved);
  std::free(resolved);
  // The node's device is a USB interface; the attribute sits on the USB device above it. The
  // nearest one found decides: the hubs further up describe their own ports, not the camera's.
  for (int depth = 0; depth < 16 && folder.size() > 1; ++depth) {
    std::ifstream in(folder + "/removable");
    std::string value;
    if (in >> value) {
      if (value == "removable") return Placement::External;
      if (value == "fixed") return Placement::BuiltIn;
      return Placement::Unknown;
    }
    // For example, with no attribute in "/sys/devices/usb1/1-2/1-2:1.0", the next folder tried is
    // "/sys/devices/usb1/1-2".
    const auto slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    folder.resize(slash);
  }
  return Placement::Unknown;
}

std::vector<CaptureDeviceRef> DeviceDiscoverySession::devices(const DiscoveryEnvironment& environment) {
  std::vector<CaptureDeviceRef> devices;
  if (!environment.testCamera.empty()) devices.push_back(testCamera(environment.testCamera));
  std::vector<std::pair<Placement, CaptureDeviceRef>> cameras;  // in node order
  for (const std::string& name : videoNodes(environment.devDir)) {
    const std::string node = environment.devDir + "/" + name;
    std::optional<V4l2Capabilities> caps;
    if (environment.probe) {
      caps = environment.probe(node);
    } else {
      V4l2Device device;
      if (device.open(node)) caps = device.capabilities();
    }
    if (!caps || !caps->capturesVideo) continue;  // output-only, metadata or codec nodes
    V4l2Identity identity{caps->driver, caps->card, caps->busInfo, linkTo(environment.byIdDir, node),
                          linkTo(environment.byPathDir, node), nodeIndex(environment.sysfsDir, name)};
    cameras.emplace_back(placementOf(environment.sysfsDir, name),
                         std::make_shared<CaptureDevice>(CaptureDevice::Kind::V4L2, uniqueIDFor(identity), caps->card,
                                                         node));
  }
  // The sort must be stable to keep node order within a placement: built-in video0, external
  // video2 and external video4 become video2, video4, video0.
  std::stable_sort(cameras.begin(), cameras.end(),
                   [](const auto& a, const auto& b) { return static_cast<int>(a.first) < static_cast<int>(b.first); });
  std::vector<CaptureDeviceRef> pipewireOnly;
  if (environment.pipewire) {
    std::vector<bool> represented(cameras.size(), false);
    // A copy of the node paths, index for index with cameras. It is taken before the loop because
    // a replaced entry's location becomes a PipeWire node name; a second PipeWire node over the
    // same device would then find no match and be listed as a separate camera.
    std::vector<std::string> nodes;
    for (const auto& camera : cameras) nodes.push_back(camera.second->location());
    for (const PipeWireCamera& node : environment.pipewire->cameras()) {
      auto v4l2 = cameras.end();
      if (!node.devicePath.empty()) {
        const auto same = std::find_if(nodes.begin(), nodes.end(),
                                       [&](const std::string& location) { return sameNode(location, node.devicePath); });
        // Both lists have the same length, so a search without a match lands on cameras.end(), and
        // the camera is treated like one that has no device path.
        v4l2 = cameras.begin() + (same - nodes.begin());
      }
      if (v4l2 == cameras.end()) {
        pipewireOnly.push_back(std::make_shared<CaptureDevice>(CaptureDevice::Kind::PipeWire, kPipeWireIDPrefix + node.nodeName,
                                                               node.description, node.nodeName));
        continue;
      }
      const size_t index = static_cast<size_t>(v4l2 - cameras.begin());
      if (represented[index]) continue;  // a second node over the same device: the first one stands
      represented[index] = true;
      // Tamberlo's own loopback device stays as V4L2 lists it, for the recorder to leave out.
      if (v4l2->second->uniqueID() == camera::kDeviceID) continue;
      v4l2->second = std::make_shared<CaptureDevice>(CaptureDevice::Kind::PipeWire, v4l2->second->uniqueID(),
                                                     node.description, node.nodeName);
    }
  }
  // The test camera, if there is one, was added at the start, so appending here keeps it first.
  for (auto& camera : cameras) devices.push_back(std::move(camera.second));
  for (auto& camera : pipewireOnly) devices.push_back(std::move(camera));
  return devices;
}

}  // namespace tamberlo::capture
