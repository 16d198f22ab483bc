// A push button that is the face of a QAction: its words, tooltip, icon, enabled and checked
// state follow the action, and a click triggers the action. QToolButton has this built in
// (setDefaultAction); buttons that must look like push buttons, and check boxes, get it here, so
// that a view holds no copy of a command's words or rule.
//
// The accessible description follows the tooltip, so a screen reader hears why a disabled button
// cannot be pressed. An action whose words change (Record Loop, Recording…) may name every text it
// can show in the property kAlternateTexts (a QStringList): the button is then as wide as the
// widest, and does not jump when the words change.
//
// Main thread only. The button may outlive the action: it then keeps what it showed last.
#pragma once

class QAbstractButton;
class QAction;

namespace tamberlo::ui {

inline constexpr const char* kAlternateTexts = "tamberloAlternateTexts";

void bindButton(QAbstractButton* button, QAction* action);

}  // namespace tamberlo::ui
