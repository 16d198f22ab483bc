// The real tamberlo-camera-extension for tests that run under Qt's event loop. It serves in a
// private folder that this process's TAMBERLO_CAMERA_SERVICE_DIR points to, and can be stopped
// and started again in the same folder, as a user's extension restarts under a running program.
// Waits pump Qt events, so feeders and timers in the test keep running. Main thread only.
#pragma once

#include <QProcess>
#include <QTemporaryDir>

namespace tamberlo::testing {

class ExtensionUnderQt {
 public:
  ExtensionUnderQt();
  ~ExtensionUnderQt();  // kills it if still running

  bool folderReady() const { return folder_.isValid(); }
  QString folder() const { return folder_.path(); }
  // Only starts the process: the caller finds out when it serves (nothing resets this process's
  // connection to the service, which a connected feeder shares).
  bool launch();
  // Starts it and waits until its camera can be found; false when it did not appear in time.
  bool start(int timeoutMs = 10000);
  void kill();
  QProcess& process() { return process_; }

 private:
  QTemporaryDir folder_;
  QProcess process_;
};

}  // namespace tamberlo::testing
