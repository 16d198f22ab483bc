// A camera as discovery finds it: what it is called, how to find it again, and where it lives.
//
// Threads: an immutable value once discovered; share it freely.
#pragma once

#include <memory>
#include <string>

namespace tamberlo::capture {

class CaptureDevice {
 public:
  enum class Kind { V4L2, PipeWire, TestPattern, TestMovie };

  CaptureDevice(Kind kind, std::string uniqueID, std::string localizedName, std::string location)
      : kind_(kind), uniqueID_(std::move(uniqueID)), localizedName_(std::move(localizedName)),
        location_(std::move(location)) {}

  // Stays the same across reboots and re-plugging: the /dev/v4l/by-id name where the device has
  // one (also when it is read through PipeWire), else "pipewire:" and the PipeWire node's name.
  // Tamberlo's own virtual camera carries camera::kDeviceID.
  const std::string& uniqueID() const { return uniqueID_; }
  // The name people know the camera by (the driver's card name, or the PipeWire node's
  // description).
  const std::string& localizedName() const { return localizedName_; }
  Kind kind() const { return kind_; }
  // The device node (/dev/videoN), the PipeWire node's name, or, for the test movie camera, the
  // movie file.
  const std::string& location() const { return location_; }

 private:
  Kind kind_;
  std::string uniqueID_;
  std::string localizedName_;
  std::string location_;
};

using CaptureDeviceRef = std::shared_ptr<const CaptureDevice>;

}  // namespace tamberlo::capture
