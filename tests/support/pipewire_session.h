// A private PipeWire session for tests: a session D-Bus, the PipeWire daemon and WirePlumber in
// a fresh runtime folder (mode 0700), so nothing of the machine's own session is touched and
// it works as root with no session bus. While it lives, this process's environment points
// PipeWire clients at it; the previous values come back when it is destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace tamberlo::testing {

class PipeWireSession {
 public:
  PipeWireSession();
  ~PipeWireSession();

  // Starts all three; false with the reason when they cannot run here.
  bool start(std::string* whyNot);
  // Stops and starts the PipeWire daemon (with WirePlumber, which follows it).
  void stopPipeWire();
  bool startPipeWire(std::string* whyNot);

  // Starts xdg-desktop-portal on the session's bus and waits until it offers the Camera portal;
  // false with the reason when it cannot run here. Its access backend (xdg-desktop-portal-gtk,
  // which the bus starts) needs a display: a private Xvfb serves it.
  bool startCameraPortal(std::string* whyNot);
  // What the portal's access dialog stores for programs outside a sandbox (application id "").
  bool setCameraPermission(bool allowed, std::string* whyNot);

  const std::string& runtimeDir() const { return runtime_.path(); }
  // The environment for child processes that should use this session.
  std::vector<std::string> environment() const;
  // A file in the runtime folder.
  std::string path(const std::string& name) const { return runtime_.file(name); }
  std::string daemonLogs() const;

 private:
  TempFolder runtime_;
  std::vector<std::pair<std::string, std::string>> savedEnvironment_;
  ChildProcess dbus_;
  ChildProcess pipewire_;
  ChildProcess wireplumber_;
  ChildProcess xvfb_;
  ChildProcess portal_;
};

}  // namespace tamberlo::testing
