// How the camera extension and whoever installs it agree on replacing or stopping a running
// extension without taking the camera from a call: both programs read these values.
//
// A request travels as a signal to the extension's main process (through the service manager:
// `systemctl --user kill --kill-whom=main --signal=...`, which only the same user may send):
// kUpdateWhenIdleSignal asks it to give way to the program now installed, kStopWhenIdleSignal to
// end for good. Either way it goes on serving while any application reads the camera (a client of
// the camera service, a PipeWire link, a reader of the loopback device) and ends once none does,
// with kExitHandOver (the unit restarts it, so the new program takes over) or 0 (the unit leaves it
// stopped). The later request replaces an earlier one. While it waits, its service status (sd_notify
// STATUS=, shown by `systemctl --user status`) is one of the texts below, which is how the installer
// learns that the change waits for the call to end.
#pragma once

#include <csignal>

namespace tamberlo::camera {

inline constexpr int kUpdateWhenIdleSignal = SIGUSR1;
inline constexpr int kStopWhenIdleSignal = SIGUSR2;
inline constexpr const char* kUpdateWhenIdleSignalName = "SIGUSR1";
inline constexpr const char* kStopWhenIdleSignalName = "SIGUSR2";

// EX_TEMPFAIL: "start me again". The unit lists it in RestartForceExitStatus= and
// SuccessExitStatus=, so a hand-over restarts at once and is not logged as a failure.
inline constexpr int kExitHandOver = 75;

inline constexpr const char* kStatusServing = "Serving the camera";
inline constexpr const char* kStatusUpdateWaiting = "Updating once no application reads the camera";
inline constexpr const char* kStatusStopWaiting = "Stopping once no application reads the camera";

}  // namespace tamberlo::camera
