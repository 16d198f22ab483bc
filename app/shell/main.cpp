// The application's entry: one main window, whose content owns the AppModel for the life of the
// program.
#include <QApplication>

#include "app/shell/command_line.h"
#include "app/shell/main_window.h"
#include "app/stage/app_model.h"
#include "platform/settings/settings.h"
#include "platform/ui/style.h"
#include "tamberlo/build_config.h"

int main(int argc, char** argv) {
  if (const auto exitStatus = tamberlo::shell::answerCommandLine(argc, argv)) return *exitStatus;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tamberlo"));
  QApplication::setOrganizationName(QStringLiteral("Tamberlo"));
  QApplication::setApplicationVersion(QString::fromUtf8(tamberlo::build::kVersion));
  QApplication::setDesktopFileName(QStringLiteral("org.tamberlo.Tamberlo"));
  tamberlo::Settings::shared().setArguments(QApplication::arguments());
  tamberlo::ui::applyApplicationStyle(app);

  // A second process on the same library folder would overwrite the first one's cards.
  const auto libraryOwner = tamberlo::stage::AppModel::claimLibraryFolder();
  if (!libraryOwner) return tamberlo::stage::AppModel::kLibraryInUseExitStatus;
  // SIGTERM and SIGINT quit like the window does, so the last edits reach the library folder.
  tamberlo::stage::AppModel::quitOnTerminationSignals();

  tamberlo::shell::MainWindow window;
  window.show();
  return QApplication::exec();
}
