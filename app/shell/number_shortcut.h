// The keys of the saved cards and of the camera tile: Ctrl+1 for the first card, … Ctrl+9 for the
// ninth, Ctrl+0 for the camera tile. The window's command actions carry them (they work wherever
// the focus is, the caption field included, and only while a card sits at its place); the tiles'
// tooltips and badges name them. The tenth card and later have none.
#pragma once

#include <QKeySequence>

namespace tamberlo::shell {

struct NumberShortcut {
  static constexpr int kCount = 9;

  // Ctrl + the digit of `index` + 1 for indices 0 to 8; empty for every other index.
  static QKeySequence keysFor(qsizetype index);
  // Ctrl+0: the camera tile's, which comes before the numbered cards.
  static QKeySequence cameraKeys() { return QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_0)); }
};

}  // namespace tamberlo::shell
