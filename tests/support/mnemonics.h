// Texts of buttons and menu entries as people read them: "C&ut" is "Cut", "Save && Quit" is
// "Save & Quit". And the Alt+letter each text claims, for checking that none is claimed twice.
#pragma once

#include <QChar>
#include <QString>

namespace tamberlo::testing {

inline QString withoutMnemonic(const QString& text) {
  QString plain;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

// The lower-case letter after a single '&', or a null QChar for none.
inline QChar mnemonicOf(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] != u'&') return text[i + 1].toLower();
    ++i;
  }
  return {};
}

}  // namespace tamberlo::testing
