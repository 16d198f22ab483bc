/*
 * Picks the help address from three sources in order: the user's setting, the built-in address,
 * then the installed page.
 */
#include "app/shell/help_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/settings/settings.h"
#include "platform/settings/settings_keys.h"
#include "tamberlo/build_config.h"

namespace tamberlo::shell {

QString localHelpPage() {
  const QString page =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/tamberlo/help/index.html"));
  // cleanPath folds the ".." as text, so /opt/bin/../share becomes /opt/share, whether or not the
  // page exists.
  return QDir::cleanPath(page);
}

QUrl helpPageAddress() {
  // Worked out on the first call; later changes to the setting have no effect.
  static const QUrl address = [] {
    const QString setting = Settings::shared().string(QString::fromLatin1(settings::kHelpPageAddress));
    if (!setting.isEmpty()) return QUrl::fromUserInput(setting);
    const QString built = QString::fromUtf8(build::kHelpURL);
    if (!built.isEmpty()) return QUrl(built);
    return QUrl::fromLocalFile(localHelpPage());
  }();
  return address;
}

}  // namespace tamberlo::shell
