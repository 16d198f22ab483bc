// The application's entry: one AppModel for the life of the program; once it exists, ask for
// camera access and, when granted, connect the virtual camera feed.
#include <QApplication>
#include <QMetaObject>
#include <QPointer>

#include "app/camera/camera_feeder.h"
#include "app/stage/app_model.h"
#include "platform/capture/capture_access.h"
#include "platform/settings/settings.h"
#include "tamberlo/build_config.h"

namespace {

void requestCameraAccess(tamberlo::stage::AppModel& model) {
  QPointer<tamberlo::camera::CameraFeeder> feeder(&model.feeder());
  tamberlo::capture::requestAccess([feeder](bool granted) {
    // The answer may come on any thread: everything it touches lives on the main thread.
    QMetaObject::invokeMethod(
        qApp,
        [feeder, granted] {
          if (!feeder) return;
          if (granted)
            feeder->connect();
          else
            feeder->setStatus(QString::fromUtf8(tamberlo::camera::CameraFeeder::kPermissionDenied));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tamberlo"));
  QApplication::setOrganizationName(QStringLiteral("Tamberlo"));
  QApplication::setApplicationVersion(QString::fromUtf8(tamberlo::build::kVersion));
  tamberlo::Settings::shared().setArguments(QApplication::arguments());

  // A second process on the same library folder would overwrite the first one's cards.
  const auto libraryOwner = tamberlo::stage::AppModel::claimLibraryFolder();
  if (!libraryOwner) return tamberlo::stage::AppModel::kLibraryInUseExitStatus;
  // SIGTERM and SIGINT quit like the window does, so the last edits reach the library folder.
  tamberlo::stage::AppModel::quitOnTerminationSignals();

  tamberlo::stage::AppModel model;
  requestCameraAccess(model);
  return QApplication::exec();
}
