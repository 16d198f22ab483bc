// The system's extension manager: carries out activation and deactivation requests.
//
// Extensions are known by bundle identifier; this build knows one, the camera extension
// (tamberlo::build::kExtensionBundleID), run as the program `tamberlo-camera-extension` by the
// systemd user unit `tamberlo-camera-extension.service`.
//
// Activation: the unit is written (the absolute path of the program, restart on failure and on a
// hand-over, the extension's version as X-Tamberlo-Version) into the user's unit folder, then
// `systemctl --user daemon-reload` and `enable`; `show` asks for the service's main process and
// status. A running extension is never restarted or stopped here, since that takes the camera
// from every application reading it: when its unit changed, it runs another file than the program
// (a new build or package) or it waits to stop after a removal, it is sent the request to update
// once idle (shared/service_handover.h, through `systemctl --user kill`); it gives way at once when
// nothing reads the camera, and the request then finishes with kRequestCompleted, or with
// kRequestWillCompleteWhenIdle when it said that it waits. In every other case the service is
// `start`ed, a no-op when it runs. A unit of ours already there is first put to the delegate with
// the installed and the new version. Deactivation: `disable`, then the request to stop once idle
// to a running extension (with the same two outcomes), the files removed, `daemon-reload`;
// nothing installed finishes at once.
//
// Activation first asks the user's service manager to answer (`show-environment`); when it
// cannot be reached (no user session), the request fails with kNoUserSession and writes nothing.
// Deactivation without a manager removes the files and finishes with
// kRequestWillCompleteAfterReboot: the extension no longer starts at the next login. A refusal of
// systemctl or a failed file operation fails the request with an Error whose words a person can
// read (its codes are listed in extension_request.h); the files are left as they were at that
// moment.
//
// Main thread only, with a running Qt event loop. Requests run one at a time in the order they
// were submitted, so that two never interleave their systemctl calls. The manager is never
// destroyed; it keeps each submitted request until its last answer.
#pragma once

#include "platform/sysext/extension_request.h"

#include <QObject>
#include <deque>
#include <memory>

namespace tamberlo::sysext {

class RequestRun;

class ExtensionManager {
 public:
  static ExtensionManager& shared();

  // The systemd user unit that runs the extension; empty for an identifier nobody knows.
  static QString unitName(const QString& bundleIdentifier);

  // Answers reach the request's delegate later, from the event loop.
  void submitRequest(std::shared_ptr<Request> request);

 private:
  ExtensionManager();
  ~ExtensionManager();
  void startNext();
  void runEnded();

  QObject context_;
  std::deque<std::shared_ptr<Request>> waiting_;
  std::unique_ptr<RequestRun> running_;
};

}  // namespace tamberlo::sysext
