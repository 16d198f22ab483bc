// The window's texts in the user's language: Tamberlo's own translation and Qt's (the standard
// dialog buttons), found for the desktop's locale, and the words shown for texts that models keep
// in English for remote control and the log.
//
// Main thread only.
#pragma once

#include <QLocale>
#include <QString>

#include <initializer_list>

namespace tamberlo::ui {

// <bin>/../share/tamberlo/translations: the same in the build tree and in an installed prefix.
QString translationsFolder();

// Installs the translations for `locale` (at start: QLocale::system(), which follows LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG) into the application, replacing any installed before. A language
// without a translation stays English, silently. Returns whether Tamberlo's own was found.
bool installTranslations(const QLocale& locale);

// `english` in the user's language when it is one of `sources` (English texts with %1, %2, …)
// filled in: each filled-in part is looked up the same way, so a reason inside a message is
// translated too. Any other text is shown as it is. The sources are looked up in `context`.
QString shownText(const char* context, std::initializer_list<const char*> sources, const QString& english);

}  // namespace tamberlo::ui
