// What every output of the camera to other applications is: something that is handed the frame
// of each tick, and that says when a consumer is there to want it. The extension holds its
// outputs (today a V4L2 loopback device and a PipeWire node) as a list of these, and runs each the
// same way: set the consuming handler, start(), submit() every tick, stop().
//
// This lives apart from both outputs so that neither depends on the other and the extension
// depends on neither's details; it holds also the on/off switch that each output reads from the
// environment and the command line, so that the switch is spelt and refused one way.
//
// Threads: setConsumingHandler(), start(), stop() and the destructor belong to one owner thread
// (never the output's own thread, never the consuming handler). submit() is called on the
// extension's timer queue and returns at once, dropping what the output cannot take.
// isConsuming() is safe anywhere.
//
// Failures: an output never returns one once made; each logs its trouble and retries on its own.
// Only a bad switch value is an Error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/media/frame.h"

namespace tamberlo::outputs {

class CameraOutput {
 public:
  // Called with true when a consumer starts wanting frames and with false when none does any
  // more; on the output's own thread, except that stop() calls it with false on the caller's
  // thread if it was true. It must not call start() or stop().
  using ConsumingHandler = std::function<void(bool consuming)>;

  virtual ~CameraOutput() = default;

  // Set before start().
  virtual void setConsumingHandler(ConsumingHandler handler) = 0;
  // Starts looking for consumers. Does nothing when switched off or already started.
  virtual void start() = 0;
  // Withdraws the output and joins its thread; a frame not yet taken is dropped.
  virtual void stop() = 0;
  // Offers the tick's frame (1280 × 720 BGRA); never blocks. Ignored while nothing consumes.
  virtual void submit(const media::Frame& frame) = 0;
  virtual bool isConsuming() const = 0;
};

// An output's on/off switch in the environment: its yes-or-no value (see platform/base/yes_no.h),
// or nothing when the variable is unset or reads as neither.
std::optional<bool> switchFromEnvironment(const char* variable);
// An output's on/off switch given on the command line as `name value`; a value that is neither
// yes nor no fails with EINVAL and words that name the switch.
Result<bool> switchArgument(std::string_view name, const std::string& value);

}  // namespace tamberlo::outputs
