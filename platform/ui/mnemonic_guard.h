// Alt and a letter is a mnemonic: it presses the button or opens the menu whose underlined letter
// it is. A line edit takes an Alt+letter that no mnemonic claims (or whose button is disabled) as
// text, and in the caption field that text goes on air with the next Cut. The guard makes such a
// key do nothing there instead.
//
// AltGr, which many keyboards need for letters such as @, € or ł, still types: Qt on X11 reports
// it as Key_AltGr and its letters with the group-switch modifier, never with Alt.
//
// Main thread only.
#pragma once

class QKeyEvent;
class QWidget;

namespace tamberlo::ui {

// Makes Alt+letter do nothing in `field` when no mnemonic took it first. Owned by `field`.
void guardMnemonics(QWidget* field);

// Whether `event` is an Alt+letter (Alt, perhaps with Shift, a printable text) that would type.
bool isStrayMnemonic(const QKeyEvent& event);

}  // namespace tamberlo::ui
