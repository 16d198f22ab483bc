// Saves the library in a loop until it is killed; the crash-safety test kills it mid-write.
//
// Every state it writes keeps one shape, so a torn document is easy to see: captions are
// consecutive numbers in order, each followed by the same padding. It grows to 40 cards, then
// alternately drops the first card and appends the next number.
#include <QString>

#include "app/library/card_library.h"

using tamberlo::render::CardContent;
using tamberlo::library::CardLibrary;

int main() {
  CardLibrary library({});
  const QString padding(200, QLatin1Char('x'));
  qint64 next = 0;
  if (!library.cards().isEmpty()) next = library.cards().last().content.caption.split(QLatin1Char(' '))[0].toLongLong() + 1;
  for (;;) {
    if (library.cards().size() >= 40) library.removeCard(library.cards().first().id);
    library.addCard(CardContent{std::nullopt, QString::number(next++) + QLatin1Char(' ') + padding, std::nullopt});
  }
}
