// Cameras that PipeWire offers: the camera nodes of the session (what WirePlumber's V4L2 and
// libcamera monitors publish, and programs' own sources that call themselves a camera), as
// discovery lists them beside the V4L2 nodes.
//
// On laptops whose camera works only through libcamera, PipeWire is the only way to a picture;
// and a camera read through PipeWire is opened once by the daemon and shared with every other
// program that reads it, where an open V4L2 node serves one process.
//
// Threads: PipeWireCameraDirectory keeps its own PipeWire thread loop ("tamberlo.pwlist"); every
// public call is safe from any thread. cameraFromNode is pure.
// Ownership: the directory owns its connection; changeFd() lends an eventfd.
// Inside a sandbox the cameras come through the camera portal (camera_portal.h): the directory
// asks for access on a thread of its own ("tamberlo.portal") and lists nothing until it is
// granted; trouble() says when it was refused.
// Failures: without a PipeWire daemon the list is empty and everything else works as before; a
// daemon that goes away empties the list (and says so through changeFd). Either way the directory
// looks for the daemon again every kRetryMs, so its cameras come back by themselves.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamberlo::capture {

struct PipeWireCamera {
  std::string nodeName;     // node.name: what a stream asks WirePlumber to link it to
  std::string description;  // node.description (else node.nick, else node.name): its name for people
  // The V4L2 node the camera reads (api.v4l2.path, or object.path "v4l2:/dev/videoN"); empty
  // for a libcamera camera or a program's source.
  std::string devicePath;
  std::string api;  // device.api: "v4l2", "libcamera", or empty for a program's own source
  uint32_t id = 0;  // the node's global id now (changes when the node comes back)
};

// The node as a camera Tamberlo may read, from its properties; absent for every other node:
// not a video source, a video source that is not a camera (a screen cast), or Tamberlo's own
// camera (its PipeWire node, or the loopback device as PipeWire's V4L2 monitor publishes it).
std::optional<PipeWireCamera> cameraFromNode(uint32_t id, const std::map<std::string, std::string>& properties);

// What discovery asks for the PipeWire cameras; tests answer with a list of their own.
class PipeWireCameraList {
 public:
  virtual ~PipeWireCameraList() = default;
  // The cameras now, in the order PipeWire made their nodes.
  virtual std::vector<PipeWireCamera> cameras() = 0;
  // Readable (non-blocking eventfd) when the list may have changed; -1 when it never changes.
  virtual int changeFd() const { return -1; }
  // Clears changeFd; true when a change was waiting.
  virtual bool takeChange() { return false; }
  // Why no camera can be listed, in words ("camera access was refused"); empty when nothing
  // stands in the way.
  virtual std::string trouble() const { return {}; }
  // The person refused this program the cameras (the camera portal's answer).
  virtual bool accessRefused() const { return false; }
};

class PipeWireCameraDirectory final : public PipeWireCameraList {
 public:
  // Asking again for the list of a directory that could not reach PipeWire tries again, at most
  // this often.
  static constexpr int kRetryMs = 2000;
  // How long the camera portal's question may wait for the person's answer.
  static constexpr std::chrono::milliseconds kPortalAnswerTimeout{std::chrono::minutes(5)};
  static constexpr const char* kAccessRefused = "camera access was refused";

  // Connects at once and waits (at most a second) for the first full list.
  PipeWireCameraDirectory();
  ~PipeWireCameraDirectory() override;
  PipeWireCameraDirectory(const PipeWireCameraDirectory&) = delete;
  PipeWireCameraDirectory& operator=(const PipeWireCameraDirectory&) = delete;

  std::vector<PipeWireCamera> cameras() override;
  int changeFd() const override;
  bool takeChange() override;
  std::string trouble() const override;
  bool accessRefused() const override;
  bool connected() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The process's one directory, made on first use; null when this build has no PipeWire.
std::shared_ptr<PipeWireCameraList> systemPipeWireCameras();

// Whether this build reads cameras through PipeWire at all.
bool pipeWireCamerasBuilt();

}  // namespace tamberlo::capture
