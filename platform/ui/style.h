// One look for the whole window: the Fusion style with the desktop's palette, the desktop's UI
// font, and a headline font for section and preview titles.
//
// Main thread only, once a QApplication exists.
#pragma once

#include <QFont>

class QApplication;
class QString;

namespace tamberlo::ui {

// Fusion everywhere, so GNOME, KDE and offscreen draw the same controls; the palette stays the
// one the platform theme gives (light or dark).
void applyApplicationStyle(QApplication& app);

// The application font one point larger, semibold (Inter's real SemiBold when installed).
QFont headlineFont();

}  // namespace tamberlo::ui

class QLabel;
class QWidget;

namespace tamberlo::ui {

// The label at the start of a labelled row ("Capture", "Camera", "Extension"): one width for all,
// so the rows' contents line up under each other. Owned by `parent`, as is the divider below.
QLabel* makeRowLabel(const QString& text, QWidget* parent);

// A thin horizontal line between the window's sections.
QWidget* makeDivider(QWidget* parent);

}  // namespace tamberlo::ui
