#include "platform/ui/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>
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

Message::Message(const char* context, const char* source, QList<Message> parts)
    : context_(context), source_(source), parts_(std::move(parts)) {}

Message Message::plain(const QString& words) {
  Message message;
  message.words_ = words;
  return message;
}

QString Message::said(bool translated) const {
  if (!source_) return words_;
  const QString text = translated ? QCoreApplication::translate(context_, source_) : QString::fromUtf8(source_);
  QStringList parts;
  for (const Message& part : parts_) parts << part.said(translated);
  return filledIn(text, parts);
}

QString Message::english() const { return said(false); }

QString Message::shown() const { return said(true); }

bool Message::operator==(const Message& other) const {
  const bool sameSource = source_ == other.source_ || (source_ && other.source_ && std::strcmp(source_, other.source_) == 0);
  return sameSource && words_ == other.words_ && parts_ == other.parts_;
}

}  // namespace tamberlo::ui
