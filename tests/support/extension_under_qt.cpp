/*
 * Parent and child meet through one temporary folder named in the environment. While start()
 * waits, each poll drops this process's connection before it looks for the camera, so that a
 * lookup made before the service was up does not decide the later ones.
 */
#include "tests/support/extension_under_qt.h"

#include <QTest>

#include "platform/cmio/client/cmio_client.h"
#include "platform/cmio/client/object_search.h"
#include "platform/cmio/wire/rendezvous.h"
#include "shared/camera_identity.h"

namespace tamberlo::testing {

ExtensionUnderQt::ExtensionUnderQt() {
  // Set before any launch, because QProcess hands the child this process's environment as it is at
  // start.
  qputenv(cmio::kServiceDirEnvironment, folder_.path().toUtf8());
  cmio::resetApplicationConnection();
  // Its log goes where the test's does, so a failing test shows why the camera did not come.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ExtensionUnderQt::~ExtensionUnderQt() {
  kill();
  cmio::resetApplicationConnection();
}

bool ExtensionUnderQt::launch() {
  process_.start(QStringLiteral(TAMBERLO_BIN_DIR "/tamberlo-camera-extension"), {});
  return process_.waitForStarted(5000);
}

bool ExtensionUnderQt::start(int timeoutMs) {
  if (!launch()) return false;
  return QTest::qWaitFor(
      [] {
        cmio::resetApplicationConnection();
        return cmio::findDeviceByUID(camera::kDeviceID).has_value();
      },
      timeoutMs);
}

void ExtensionUnderQt::kill() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(5000);
}

}  // namespace tamberlo::testing
