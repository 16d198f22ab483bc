// What the window asks of the desktop: open a web address or file in the user's browser, and let
// the user pick a picture or movie file. Both go through a handler that tests replace, so they can answer
// the file dialog and see which address would have opened.
//
// Main thread only.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

namespace tamberlo::ui {

using OpenUrlHandler = std::function<bool(const QUrl&)>;
using ImageFileChooser = std::function<std::optional<QString>(QWidget* parent)>;

// Opens `url` with the desktop's default application (QDesktopServices unless replaced). True
// when the desktop took the address; when it did not, Qt gives no reason to pass on.
bool openUrl(const QUrl& url);
// A modal dialog for one picture or movie file (filtered by the picture formats this program
// reads and the usual movie endings); absent when the user cancels.
std::optional<QString> chooseImageFile(QWidget* parent);

// Tests: replace the handlers; an empty function restores the real one.
void setOpenUrlHandler(OpenUrlHandler handler);
void setImageFileChooser(ImageFileChooser chooser);

}  // namespace tamberlo::ui
