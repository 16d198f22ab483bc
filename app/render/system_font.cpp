/*
 * Registers the Inter faces with Qt on first use and builds fonts from the family name Qt reports,
 * keeping that name, even an empty one after a failed load, for the life of the process.
 */
#include "app/render/system_font.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

#include <mutex>

namespace tamberlo::render {
namespace {

// Only the weights the application draws with; registering all eighteen faces would cost start-up
// time for nothing.
constexpr const char* kInterFaces[] = {"Inter-Regular.otf", "Inter-SemiBold.otf", "Inter-Bold.otf"};

QString loadInterFamily() {
  QString family;
  for (const char* face : kInterFaces) {
    const QString path = QString::fromLatin1(kInterFontFolder) + u'/' + QString::fromLatin1(face);
    const int id = QFontDatabase::addApplicationFont(path);
    // A negative id means this face could not be loaded; the remaining faces are still tried.
    if (id < 0) continue;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    // The first name reported wins, so the order of kInterFaces matters.
    if (family.isEmpty() && !families.isEmpty()) family = families.first();
  }
  return family;
}

const QString& interFamily() {
  static std::once_flag once;
  static QString family;
  // Concurrent first callers wait here until the name is written; afterwards it is only read.
  std::call_once(once, [] { family = loadInterFamily(); });
  return family;
}

}  // namespace

QFont systemUIFont(qreal pixelSize, QFont::Weight weight) {
  const QString& family = interFamily();
  QFont font = family.isEmpty() ? QGuiApplication::font() : QFont(family);
  // A size of 0.3 rounds to 0, which setPixelSize() does not accept, so 1 is the floor.
  font.setPixelSize(qMax(1, qRound(pixelSize)));
  font.setWeight(weight);
  font.setStyle(QFont::StyleNormal);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setKerning(true);
  return font;
}

bool systemUIFontIsInter() { return !interFamily().isEmpty(); }

}  // namespace tamberlo::render
