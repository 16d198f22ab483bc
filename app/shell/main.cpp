// The application's entry: usage and version, then hand-over to a Tamberlo already running (its
// window comes forward and takes the command line's actions), else one main window, whose content
// owns the AppModel for the life of the program.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "app/shell/command_line.h"
#include "app/shell/main_window.h"
#include "app/shell/remote_client.h"
#include "app/shell/remote_control.h"
#include "app/model/app_model.h"
#include "platform/settings/settings.h"
#include "platform/ui/style.h"
#include "platform/ui/translations.h"
#include "tamberlo/build_config.h"

namespace {

// Open for a Tamberlo that is starting: answered, as on the bus, once the files are checked.
std::optional<tamberlo::shell::ActionError> openHere(tamberlo::shell::RemoteControl& remote, const QVariantList& args) {
  QStringList paths;
  for (const QString& uri : args.value(0).toStringList()) paths << QUrl(uri).toLocalFile();
  std::optional<std::optional<tamberlo::shell::ActionError>> answer;
  QEventLoop wait;
  remote.openFiles(paths, [&](const std::optional<tamberlo::shell::ActionError>& failure) {
    answer = failure;
    wait.quit();
  });
  if (!answer) wait.exec();
  return *answer;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamberlo;
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  const shell::CommandLine line = shell::parseCommandLine(arguments);
  if (const auto status = shell::answerUsage(line)) return *status;
  if (const auto status = shell::handOverBeforeStart(argc, argv, line, arguments)) return *status;
  if (const auto status = shell::answerMissingDisplay(line, shell::processEnvironment)) return *status;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tamberlo"));
  QApplication::setOrganizationName(QStringLiteral("Tamberlo"));
  QApplication::setApplicationVersion(QString::fromUtf8(build::kVersion));
  QApplication::setDesktopFileName(QStringLiteral("org.tamberlo.Tamberlo"));
  Settings::shared().setArguments(QApplication::arguments());
  ui::applyApplicationStyle(app);
  ui::installTranslations(QLocale::system());

  // A second process on the same library folder would overwrite the first one's cards.
  const auto libraryOwner = model::AppModel::claimLibraryFolder();
  if (!libraryOwner) return model::AppModel::kLibraryInUseExitStatus;
  // SIGTERM and SIGINT quit like the window does, so the last edits reach the library folder.
  model::AppModel::quitOnTerminationSignals();

  shell::MainWindow window;
  shell::RemoteControl remote(window);
  remote.publish();
  window.show();
  // Actions given to a Tamberlo that had to start act once its window is up, as they would on a
  // running one.
  int status = 0;
  if (!line.remoteRequests.empty()) {
    QTimer::singleShot(0, &remote, [&remote, &line, &status] {
      const bool done = shell::runRequests(line.remoteRequests, [&remote](const char* method, const QVariantList& args) {
        const auto failure = std::string_view(method) == "Open" ? openHere(remote, args)
                                                                : remote.invoke(QString::fromLatin1(method), args);
        if (failure) std::fprintf(stderr, "tamberlo: %s\n", qUtf8Printable(failure->message));
        return !failure;
      });
      if (!done) status = 1;
    });
  }
  const int result = QApplication::exec();
  return result != 0 ? result : status;
}
