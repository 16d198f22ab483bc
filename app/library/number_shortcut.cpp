#include "app/library/number_shortcut.h"

#include <QShortcut>
#include <QWidget>

namespace tamberlo::library {

NumberShortcut::NumberShortcut(int index, QWidget* parent, std::function<void(int)> trigger)
    : QObject(parent), index_(index), shortcut_(new QShortcut(keysFor(index), parent)) {
  // Window-wide, so the keys load a card while the caption field or any other control has focus.
  shortcut_->setContext(Qt::WindowShortcut);
  shortcut_->setAutoRepeat(false);
  shortcut_->setEnabled(false);
  connect(shortcut_, &QShortcut::activated, this, [this, trigger = std::move(trigger)] { trigger(index_); });
}

QKeySequence NumberShortcut::keysFor(qsizetype index) {
  if (index < 0 || index >= kCount) return QKeySequence();
  return QKeySequence(QKeyCombination(Qt::ControlModifier, static_cast<Qt::Key>(Qt::Key_1 + index)));
}

void NumberShortcut::setCardCount(qsizetype count) { shortcut_->setEnabled(index_ < count); }

bool NumberShortcut::isEnabled() const { return shortcut_->isEnabled(); }

}  // namespace tamberlo::library
