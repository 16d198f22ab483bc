// The system user-interface font: Inter, loaded from the files Debian's fonts-inter installs.
//
// Loading the files ourselves keeps card rendering the same on every machine, whatever fonts its
// fontconfig happens to know. When Inter is not installed the application's general font stands in
// (with synthesised weight where the face has no semibold).
//
// Threads: any thread once a QGuiApplication exists. The files are registered once per process.
#pragma once

#include <QFont>

namespace tamberlo::render {

// Where fonts-inter puts its OpenType files.
inline constexpr const char* kInterFontFolder = "/usr/share/fonts/opentype/inter";

// The system UI font at `weight`, sized in pixels (never points, so screen DPI cannot change a
// card's layout). Hinting is off: the same caption then lays out identically at every scale.
QFont systemUIFont(qreal pixelSize, QFont::Weight weight);

// True when the Inter files were found and registered (false means the general font stands in).
bool systemUIFontIsInter();

}  // namespace tamberlo::render
