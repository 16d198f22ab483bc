// Finding the cameras: every V4L2 node that captures video, the camera nodes PipeWire offers, plus
// the synthetic test camera that TAMBERLO_TEST_CAMERA asks for ("pattern", or the path of a movie
// to play in a loop; the pattern's rate is TAMBERLO_TEST_CAMERA_FPS, 30 when unset).
//
// A V4L2 node that a PipeWire camera reads is listed once, as the PipeWire camera (read through
// PipeWire, other programs can read it at the same time), in the V4L2 node's place and under its
// uniqueID, so a stored choice of camera still finds it. PipeWire cameras without a V4L2 node of
// their own here (libcamera cameras, programs' sources, every camera inside a sandbox) come after
// the V4L2 ones. A PipeWire node over Tamberlo's own loopback device is never listed.
//
// Order: the test camera first (whoever sets the variable means to use it), then the V4L2 nodes:
// cameras plugged into a port made for plugging (external) before those the system cannot place,
// before built-in ones, and by node number within each, so that the first camera is the one a
// person plugged in to use; then the other PipeWire cameras in the order PipeWire made them.
// Threads: any; discovery opens each node briefly and blocks for no longer than that.
// Failures: a node that cannot be opened or queried is left out; no /dev at all gives an empty list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/capture_device.h"
#include "platform/capture/pipewire_cameras.h"
#include "platform/capture/v4l2_device.h"

namespace tamberlo::capture {

// Where discovery looks; tests point it at folders of their own.
struct DiscoveryEnvironment {
  std::string devDir = "/dev";
  std::string byIdDir = "/dev/v4l/by-id";
  std::string byPathDir = "/dev/v4l/by-path";
  std::string sysfsDir = "/sys/class/video4linux";
  // The value of TAMBERLO_TEST_CAMERA; empty for none.
  std::string testCamera;
  // What a node says it is. Null: open it and ask the driver; tests answer for stand-in files.
  std::function<std::optional<V4l2Capabilities>(const std::string& node)> probe;
  // The PipeWire cameras; null for none (tests that do not mean PipeWire).
  std::shared_ptr<PipeWireCameraList> pipewire;

  static DiscoveryEnvironment system();
};

class DeviceDiscoverySession {
 public:
  static std::vector<CaptureDeviceRef> devices(const DiscoveryEnvironment& environment = DiscoveryEnvironment::system());
};

// The camera's name as a list shows it: its localizedName, followed by where it comes from only
// when another camera in `cameras` has the same name ("HD Webcam — /dev/video2", "HD Webcam —
// PipeWire", and the PipeWire node's name when two PipeWire cameras share the name too).
std::string distinctName(const CaptureDevice& camera, const std::vector<CaptureDeviceRef>& cameras);

// What identifies one V4L2 node, for choosing its uniqueID.
struct V4l2Identity {
  std::string driver;
  std::string card;
  std::string busInfo;
  std::string byIdName;    // name of the /dev/v4l/by-id link to the node, if any
  std::string byPathName;  // name of the /dev/v4l/by-path link, if any
  int index = 0;           // the node's index among its device's nodes
};

// The by-id name where there is one, else the by-path name, else bus and node index. A loopback
// device labelled "Tamberlo" is Tamberlo's own virtual camera and gets its fixed identifier.
std::string uniqueIDFor(const V4l2Identity& identity);

// The uniqueID of a PipeWire camera that no V4L2 node here stands for: this and its node.name.
inline constexpr const char* kPipeWireIDPrefix = "pipewire:";

// The names of the synthetic cameras.
inline constexpr const char* kTestPatternID = "tamberlo-test-camera:pattern";
inline constexpr const char* kTestPatternName = "Test Pattern Camera";
inline constexpr const char* kTestMovieIDPrefix = "tamberlo-test-camera:movie:";

// Where the camera of node `nodeName` ("video0") is attached, from the USB device's "removable"
// attribute in sysfs: 0 external (a port made for plugging), 1 unknown (no attribute, or the
// system cannot tell), 2 built in (a fixed port).
enum class Placement { External = 0, Unknown = 1, BuiltIn = 2 };
Placement placementOf(const std::string& sysfsDir, const std::string& nodeName);

// V4L2 nodes in the folder: "videoN" entries sorted by N.
std::vector<std::string> videoNodes(const std::string& devDir);

}  // namespace tamberlo::capture
