#include "platform/ui/action_button.h"

#include <QAbstractButton>
#include <QAction>
#include <QPointer>
#include <QWidget>
#include <QVariant>

#include <algorithm>

namespace tamberlo::ui {
namespace {

// One bound button: the button that had the focus when its action was disabled gets it back.
class Binding : public QObject {
 public:
  Binding(QAbstractButton* button, QAction* action) : QObject(button), button_(button), action_(action) {}
  void follow();

 private:
  QAbstractButton* button_;
  QPointer<QAction> action_;
  bool resumeFocus_ = false;
};

void Binding::follow() {
  if (!action_) return;
  QAbstractButton* button = button_;
  const QAction* action = action_;
  button->setText(action->text());
  button->setToolTip(action->toolTip());
  button->setStatusTip(action->statusTip());
  button->setAccessibleDescription(action->toolTip());
  if (!action->icon().isNull()) button->setIcon(action->icon());
  button->setCheckable(action->isCheckable());
  if (action->isCheckable()) button->setChecked(action->isChecked());
  const QStringList texts = action->property(kAlternateTexts).toStringList();
  if (!texts.isEmpty()) {
    // Measured with the button's own font and style: set each text, take the widest hint.
    int widest = 0;
    for (const QString& text : texts) {
      button->setText(text);
      widest = std::max(widest, button->sizeHint().width());
    }
    button->setText(action->text());
    button->setMinimumWidth(std::max(widest, button->sizeHint().width()));
  }
  // Qt hands the focus of a button being disabled to the next control, where a typed letter may
  // change something (a camera picker). The focus rests nowhere while the command cannot run,
  // and returns to the button when it can again (unless the person went elsewhere meanwhile).
  const bool enabled = action->isEnabled();
  QWidget* window = button->window();
  if (!enabled && button->hasFocus()) {
    resumeFocus_ = true;
    button->clearFocus();
  }
  button->setEnabled(enabled);
  if (enabled && resumeFocus_) {
    resumeFocus_ = false;
    if (window && !window->focusWidget()) button->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace

void bindButton(QAbstractButton* button, QAction* action) {
  auto* binding = new Binding(button, action);
  binding->follow();
  QObject::connect(action, &QAction::changed, binding, [binding] { binding->follow(); });
  // clicked, not toggled: only a press runs the command; the button then shows what the action
  // says, which for a refused switch is its old state.
  const QPointer<QAction> command(action);
  QObject::connect(button, &QAbstractButton::clicked, binding, [binding, command] {
    if (command) command->trigger();
    binding->follow();
  });
}

}  // namespace tamberlo::ui
