/*
 * Maps a card's index to its Ctrl+digit shortcut, counting on Qt's consecutive digit key codes.
 */
#include "app/shell/number_shortcut.h"

namespace tamberlo::shell {

QKeySequence NumberShortcut::keysFor(qsizetype index) {
  if (index < 0 || index >= kCount) return QKeySequence();
  return QKeySequence(QKeyCombination(Qt::ControlModifier, static_cast<Qt::Key>(Qt::Key_1 + index)));
}

}  // namespace tamberlo::shell
