// Watches a change that a running extension holds back until no call reads the camera (see
// ExtensionManager and kRequestWillCompleteWhenIdle): it asks the user's service manager every few
// seconds for the service's main process, and calls `done` once that is no longer the process
// that waited, that is once the new program serves or the old one has stopped.
//
// Main thread only, with a running event loop. `done` runs at most once, from the event loop;
// destroying the watch stops it. If the service manager cannot be asked, the watch just ends.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace tamberlo::sysext {

class SystemctlCall;

class PendingChangeWatch {
 public:
  PendingChangeWatch(const QString& unitName, qint64 waitingProcess, std::function<void()> done);
  ~PendingChangeWatch();
  PendingChangeWatch(const PendingChangeWatch&) = delete;
  PendingChangeWatch& operator=(const PendingChangeWatch&) = delete;

 private:
  void ask();

  QString unit_;
  qint64 waiting_;
  std::function<void()> done_;
  QObject context_;
  QTimer timer_;
  std::unique_ptr<SystemctlCall> call_;
};

}  // namespace tamberlo::sysext
