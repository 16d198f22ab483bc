// The window's texts in the user's language: Tamberlo's own translation and Qt's (the standard
// dialog buttons), found for the desktop's locale; and Message, a sentence a model keeps as data
// so that it can be said in English (remote control, the terminal, the log) and in the user's
// language (the window) alike.
//
// installTranslations: main thread only. Message: a value, any thread; shown() reads the
// translators installed.
#pragma once

#include <QLocale>
#include <QString>

#include <QList>

namespace tamberlo::ui {

// <bin>/../share/tamberlo/translations: the same in the build tree and in an installed prefix.
QString translationsFolder();

// Installs the translations for `locale` (at start: QLocale::system(), which follows LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG) into the application, replacing any installed before. A language
// without a translation stays English, silently. Returns whether Tamberlo's own was found.
bool installTranslations(const QLocale& locale);

// A sentence kept as data: the English source of a translation in `context`, and what fills its
// %1, %2, …: each either plain words that have no translation (a file name, the system's own
// words) or a sentence of its own. english() says it whole in English, shown() in the user's
// language with every sentence inside translated too. What fills a place is never read for
// places of its own, so a file name holding "%2" stays as it is. An empty message says nothing.
class Message {
 public:
  Message() = default;
  // `context` and `source` are string literals (QT_TRANSLATE_NOOP), kept by pointer.
  Message(const char* context, const char* source, QList<Message> parts = {});
  // Words that are shown as they are, in any language.
  static Message plain(const QString& words);

  bool isEmpty() const { return !source_ && words_.isEmpty(); }
  QString english() const;
  QString shown() const;
  bool operator==(const Message& other) const;

 private:
  QString said(bool translated) const;

  const char* context_ = nullptr;
  const char* source_ = nullptr;
  QString words_;  // plain words, when there is no source
  QList<Message> parts_;
};

}  // namespace tamberlo::ui
