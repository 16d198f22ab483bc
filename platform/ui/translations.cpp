#include "platform/ui/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>

#include <algorithm>
#include <memory>

namespace tamberlo::ui {
namespace {

// The installed translators live as long as the application, or until the next install.
std::unique_ptr<QTranslator>& slot(int which) {
  static std::unique_ptr<QTranslator> translators[3];
  return translators[which];
}

bool install(int which, const QLocale& locale, const QString& name, const QString& folder) {
  std::unique_ptr<QTranslator>& installed = slot(which);
  if (installed) QCoreApplication::removeTranslator(installed.get());
  installed.reset();
  // The languages in the user's order of preference (LANGUAGE=fr:de:en). English is the source
  // language: a preferred English ends the search rather than falling through to a later one.
  for (const QString& language : locale.uiLanguages()) {
    const QLocale preferred(language);
    if (preferred.language() == QLocale::English || preferred.language() == QLocale::C) return false;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(preferred, name, QStringLiteral("_"), folder)) continue;
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    return true;
  }
  return false;
}

// `text` with %1…%9 replaced by `parts` in one pass, so a part that itself holds "%2" stays as it is.
QString filledIn(const QString& text, const QStringList& parts) {
  QString filled;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const int number = i + 1 < text.size() && text[i] == u'%' ? text[i + 1].digitValue() : -1;
    if (number >= 1 && number <= parts.size()) {
      filled += parts[number - 1];
      ++i;
    } else {
      filled += text[i];
    }
  }
  return filled;
}

// "Could not open %1 (%2)" → ^Could not open (.*) \((.*)\)$, with the placeholders' numbers in
// the order they appear.
QRegularExpression patternOf(const QString& source, QList<int>* order) {
  static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
  QString pattern = QStringLiteral("^");
  qsizetype at = 0;
  for (auto it = placeholder.globalMatch(source); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    pattern += QRegularExpression::escape(source.mid(at, match.capturedStart() - at)) + QStringLiteral("(.*)");
    order->append(match.captured(1).toInt());
    at = match.capturedEnd();
  }
  pattern += QRegularExpression::escape(source.mid(at)) + QStringLiteral("$");
  return QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption);
}

}  // namespace

QString translationsFolder() {
  return QDir::cleanPath(
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/tamberlo/translations")));
}

bool installTranslations(const QLocale& locale) {
  // English plural forms first, so that every language installed after it is looked up before it
  // and English (or a language without a translation) still says "1 application shows".
  std::unique_ptr<QTranslator>& plurals = slot(2);
  if (plurals) QCoreApplication::removeTranslator(plurals.get());
  plurals = std::make_unique<QTranslator>();
  if (plurals->load(QStringLiteral("tamberlo_en"), translationsFolder()))
    QCoreApplication::installTranslator(plurals.get());
  else
    plurals.reset();
  install(0, locale, QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  return install(1, locale, QStringLiteral("tamberlo"), translationsFolder());
}

QString shownText(const char* context, std::initializer_list<const char*> sources, const QString& english) {
  if (english.isEmpty()) return english;
  for (const char* source : sources) {
    const QString text = QString::fromUtf8(source);
    QList<int> order;
    const QRegularExpressionMatch match = patternOf(text, &order).match(english);
    if (!match.hasMatch()) continue;
    QStringList parts(order.isEmpty() ? 0 : *std::max_element(order.cbegin(), order.cend()));
    for (qsizetype i = 0; i < order.size(); ++i)
      parts[order[i] - 1] = shownText(context, sources, match.captured(int(i + 1)));
    return filledIn(QCoreApplication::translate(context, source), parts);
  }
  return english;
}

}  // namespace tamberlo::ui
