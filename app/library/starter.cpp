/*
 * Supplies the built-in list of first cards and finds the folder their pictures are in. The list
 * holds bare file names, to be combined with the folder that the lookup returns.
 */
#include "app/library/starter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tamberlo::library {

// A card without a picture has no file name and consists of its caption alone; the same picture
// may serve several cards.
const QList<Starter>& starterCards() {
  static const QList<Starter> starters = {
      {QStringLiteral("starter-brb-confroom.jpg"), QString()},
      {QStringLiteral("starter-quick-break-bear.jpg"), QString()},
      {QStringLiteral("starter-interruption-bear-brb.jpg"), QString()},
      {QStringLiteral("starter-fixing-bear-brb.jpg"), QString()},
      {QStringLiteral("starter-running-late-bear.jpg"), QString()},
      {QStringLiteral("starter-recap-bear.jpg"), QString()},
      {QStringLiteral("starter-coffee.jpg"), QStringLiteral("Back in five minutes")},
      {QStringLiteral("starter-desk.jpg"), QStringLiteral("Joining in a moment")},
      {QStringLiteral("starter-lake.jpg"), QString()},
      {std::nullopt, QStringLiteral("Muted. Type in the chat and I'll answer.")},
      {QStringLiteral("starter-lake.jpg"), QStringLiteral("Thanks for coming!")},
  };
  return starters;
}

QString starterResourceDirectory() {
  QStringList candidates;
  if (QCoreApplication::instance()) {
    candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/tamberlo/starters"));
  }
#ifdef TAMBERLO_SOURCE_RESOURCES_DIR
  candidates << QStringLiteral(TAMBERLO_SOURCE_RESOURCES_DIR "/starters");
#endif
  // isDir() is false for a missing path and for a plain file, so either one falls through to the
  // next candidate. The winner is cleaned, which removes the ".." of the first candidate.
  for (const QString& candidate : candidates) {
    if (QFileInfo(candidate).isDir()) return QDir::cleanPath(candidate);
  }
  return QString();
}

}  // namespace tamberlo::library
