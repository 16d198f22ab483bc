// One look for the whole window: the Fusion style with the desktop's palette, the desktop's UI
// font, and a headline font for section and preview titles.
//
// Main thread only, once a QApplication exists.
#pragma once

#include <QFont>

class QApplication;

namespace tamberlo::ui {

// Fusion everywhere, so GNOME, KDE and offscreen draw the same controls; the palette stays the
// one the platform theme gives (light or dark).
void applyApplicationStyle(QApplication& app);

// The application font one point larger, semibold (Inter's real SemiBold when installed).
QFont headlineFont();

}  // namespace tamberlo::ui
