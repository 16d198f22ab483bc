// The saved-cards section alone in a window titled "Tamberlo", 856 wide, for looking at it:
//
//   TAMBERLO_LIBRARY_DIR=/tmp/cards library_view_demo 12 [-cardTileWidth 90] [--dark] [--height 520]
//
// A folder without "library.json" is first filled with COUNT sample cards (every fifth a loop,
// every fourth without a picture). The tile width is kept in "demo-settings.ini" in that folder,
// never in the user's settings. Clicks, double-clicks (a Cut here), menus and Ctrl+1…9 all work.
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include <cstdio>

#include "app/library/card_library.h"
#include "app/shell/library_view.h"
#include "app/stage/stage.h"
#include "bench/library/sample_library.h"
#include "platform/settings/settings.h"
#include "shared/camera_identity.h"
#include "platform/ui/style.h"

using namespace tamberlo;

namespace {

QPalette darkPalette() {
  QPalette p;
  const QColor window(0x2b, 0x2d, 0x31), base(0x1f, 0x21, 0x24), text(0xe8, 0xe8, 0xea);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window.lighter(115));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, QColor(0x3d, 0x7e, 0xe0));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9c, 0xa2));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x82, 0x88));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x82, 0x88));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x82, 0x88));
  return p;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// Grey stand-ins for the sections the main window puts around the cards.
QLabel* standIn(const QString& text, int height, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setFixedHeight(height);
  label->setStyleSheet(QStringLiteral("color: gray; border: 1px dashed gray; border-radius: 6px;"));
  return label;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::applyApplicationStyle(app);
  const QStringList arguments = QApplication::arguments();
  int count = 12;
  int height = 560;
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("--dark")) {
      app.setPalette(darkPalette());
    } else if (argument == QLatin1String("--height") && i + 1 < arguments.size()) {
      height = arguments[++i].toInt();
    } else if (argument.startsWith(QLatin1Char('-'))) {
      ++i;  // a "-key value" setting, read by Settings
    } else {
      count = argument.toInt();
    }
  }

  const QString directory = library::CardLibrary::resolveDirectory();
  Settings::shared().useFile(directory + QStringLiteral("/demo-settings.ini"));
  Settings::shared().setArguments(arguments);
  if (!QFileInfo::exists(directory + QStringLiteral("/library.json")) &&
      !bench::writeSampleLibrary(directory, count, {.loopEvery = 5, .captionOnlyEvery = 4})) {
    std::fprintf(stderr, "could not write a sample library in %s\n", qPrintable(directory));
    return 1;
  }

  library::CardLibrary library({});
  stage::Stage stage(library, library::videoSessionKey, nullptr, QSizeF(camera::kFrameWidth, camera::kFrameHeight));

  QWidget window;
  window.setWindowTitle(QStringLiteral("Tamberlo"));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(14);
  layout->addWidget(standIn(QStringLiteral("Live video"), 60, &window));
  layout->addWidget(divider(&window));
  layout->addWidget(
      new shell::LibraryView(
          stage, library, new QAction(QStringLiteral("Save Up Next as Card"), &window),
          QStringLiteral("double-click to fade on air"), [&stage] { stage.take(false); }, &window),
      1);
  layout->addWidget(divider(&window));
  layout->addWidget(standIn(QStringLiteral("Camera setup"), 40, &window));
  window.setFixedWidth(856);
  window.resize(856, height);
  window.show();
  return QApplication::exec();
}
