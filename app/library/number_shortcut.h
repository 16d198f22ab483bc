// The keyboard shortcut of one of the first nine saved cards: Ctrl+1 for the first, … Ctrl+9 for
// the ninth. It works wherever the focus is in the window (the caption field included), and only
// while a card sits at its place; the tenth card and later have none.
//
// Main thread only. The shortcut belongs to `parent`; `trigger` runs with the shortcut's index.
#pragma once

#include <QKeySequence>
#include <QObject>

#include <functional>

class QShortcut;
class QWidget;

namespace tamberlo::library {

class NumberShortcut : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCount = 9;

  // `index` 0 to 8.
  NumberShortcut(int index, QWidget* parent, std::function<void(int)> trigger);

  // Ctrl + the digit of `index` + 1 for indices 0 to 8; empty for every other index.
  static QKeySequence keysFor(qsizetype index);
  // Ctrl+0: the camera tile's, which comes before the numbered cards.
  static QKeySequence cameraKeys() { return QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_0)); }

  int index() const { return index_; }
  // Enables the shortcut exactly while a card exists at its index.
  void setCardCount(qsizetype count);
  bool isEnabled() const;

 private:
  const int index_;
  QShortcut* shortcut_;
};

}  // namespace tamberlo::library
