#include "platform/ui/mnemonic_guard.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace tamberlo::ui {
namespace {

class MnemonicGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // A key press reaches the field only after the window's shortcuts (mnemonics among them)
    // had their turn and none took it.
    return event->type() == QEvent::KeyPress && isStrayMnemonic(*static_cast<QKeyEvent*>(event));
  }
};

}  // namespace

bool isStrayMnemonic(const QKeyEvent& event) {
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  if (!modifiers.testFlag(Qt::AltModifier)) return false;
  // Ctrl or Meta with Alt is some other command; group switch is AltGr, which types on purpose.
  if (modifiers & (Qt::ControlModifier | Qt::MetaModifier | Qt::GroupSwitchModifier)) return false;
  if (event.key() == Qt::Key_AltGr) return false;
  const QString text = event.text();
  return !text.isEmpty() && text.at(0).isPrint();
}

void guardMnemonics(QWidget* field) { field->installEventFilter(new MnemonicGuard(field)); }

}  // namespace tamberlo::ui
