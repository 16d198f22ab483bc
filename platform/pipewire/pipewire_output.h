// The PipeWire output: publishes the camera as a PipeWire video source node, which the desktop
// portal, browsers and other PipeWire clients list as a camera.
//
// The node is named "Tamberlo", with media.class "Video/Source", media.role "Camera" and the
// description "Tamberlo", which is the name browsers list. It offers exactly one format, BGRA
// 1280 × 720 at 30/1, in memfd buffers. BGRA because WebRTC's PipeWire capture (Chromium,
// Firefox) refuses BGRx, and only one because the first reader fixes the format for every
// reader after it: a second choice would leave a browser that links second with nothing. Our
// frames are BGRA with opaque alpha, so the bytes are the same either way. The node drives
// its own graph: each frame handed to submit() is one cycle, so consumers follow the extension's
// 30 Hz timer. No reachable PipeWire daemon means the output is off (one info line), never an
// error; the output tries again every few seconds, also after the daemon goes away.
//
// Threads: the node runs on its own PipeWire thread loop ("tamberlo.pw"). submit() is
// called on the extension's timer queue and returns at once: the frame waits in a one-slot
// mailbox (a newer frame replaces it) and the PipeWire thread copies it into a buffer of the
// node. start(), stop() and the destructor belong to one owner thread (never the PipeWire
// thread, never the consuming handler). isConsuming(), nodeID() and statistics() are safe
// anywhere.
//
// Ownership: submit() takes a new reference to the frame and lets it go once dropped, or once
// the node buffer it was copied into takes a newer frame or goes (so a frame offered again is not
// copied again); the frame is only read.
//
// Failures: the output itself never returns one. Trouble with the daemon or the node is logged
// (once per distinct trouble) and retried, as above; only a bad switch in the settings is an
// Error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/log/log.h"
#include "platform/media/frame.h"
#include "platform/outputs/camera_output.h"
#include "shared/camera_identity.h"

namespace tamberlo::pipewire {

struct PipeWireOutputSettings {
  // Off means start() does nothing at all.
  bool enabled = true;
  std::string nodeName = camera::kDeviceName;
  std::string nodeDescription = camera::kDeviceName;
  // How long to wait before trying to reach PipeWire again.
  std::chrono::milliseconds retryInterval{3000};

  // Defaults, changed by the environment: TAMBERLO_PIPEWIRE_OUTPUT=0 (or off, no, false)
  // switches the output off. The daemon is found as every PipeWire client finds it
  // (PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR, PIPEWIRE_REMOTE).
  static PipeWireOutputSettings fromEnvironment();
  // Applies `-pipewireOutput YES|NO` pairs from a command line (later pairs win; unknown
  // arguments are left alone). A bad value fails with EINVAL and words that name it; the pairs
  // before it are applied already.
  Result<void> applyArguments(const std::vector<std::string>& arguments);
};

// The consuming handler hears, on the PipeWire thread, true when a consumer starts streaming from
// the node and false when the last one stops or the node goes.
class PipeWireOutput final : public outputs::CameraOutput {
 public:
  struct Statistics {
    uint64_t framesSent = 0;
    // Frames replaced in the mailbox, or offered when the node had no free buffer.
    uint64_t framesDropped = 0;
  };

  static constexpr uint32_t kNoNode = 0xffffffff;

  explicit PipeWireOutput(PipeWireOutputSettings settings, log::Logger logger = defaultLogger());
  ~PipeWireOutput() override;
  PipeWireOutput(const PipeWireOutput&) = delete;
  PipeWireOutput& operator=(const PipeWireOutput&) = delete;

  // Set before start().
  void setConsumingHandler(ConsumingHandler handler) override;

  // Starts the PipeWire thread and tries to publish the node at once. Does nothing when
  // disabled or already started; logs why when the thread cannot be made.
  void start() override;
  // Withdraws the node, disconnects and joins the PipeWire thread.
  void stop() override;

  // Offers the tick's frame (1280 × 720 BGRA). Frames offered while nothing consumes are ignored.
  void submit(const media::Frame& frame) override;

  // True while a consumer streams from the node.
  bool isConsuming() const override;
  // The node's id in the PipeWire graph while it is published, else kNoNode.
  uint32_t nodeID() const;
  Statistics statistics() const;

  static log::Logger defaultLogger();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamberlo::pipewire
