#include "platform/ui/style.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStyleFactory>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "platform/ui/palette.h"

namespace tamberlo::ui {
namespace {

// Placeholders ("Caption", "Filter by caption") are drawn in the palette's placeholder colour,
// which Qt makes the text colour at half opacity: about 4 : 1 on a field. The application palette
// keeps a readable one, whatever palette the desktop (or a change of theme) brings.
void keepPlaceholdersReadable() {
  const QPalette now = QGuiApplication::palette();
  const QPalette readable = withReadablePlaceholders(now);
  if (readable == now) return;
  // Only the placeholder is ours: every other role keeps following the desktop's theme.
  QPalette changed = now;
  changed.setResolveMask(0);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    changed.setColor(group, QPalette::PlaceholderText, readable.color(group, QPalette::PlaceholderText));
  QApplication::setPalette(changed);
}

class PlaceholderKeeper : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // After the change has reached every widget, not in the middle of it.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
      QTimer::singleShot(0, this, &keepPlaceholdersReadable);
    return false;
  }
};

}  // namespace

void applyApplicationStyle(QApplication& app) {
  // The palette is the platform theme's: light or dark is the user's choice.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  keepPlaceholdersReadable();
  static QPointer<PlaceholderKeeper> keeper;
  if (!keeper) {
    keeper = new PlaceholderKeeper(&app);
    app.installEventFilter(keeper);
  }
}

QFont headlineFont() {
  QFont font = QApplication::font();
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() + 1.0);
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace tamberlo::ui

#include <QFrame>
#include <QLabel>

namespace tamberlo::ui {

QLabel* makeRowLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  const QFontMetrics metrics(label->font());
  // Wide enough for the longest row label (the camera setup's "Extension", in the user's
  // language) and a gap before the row's content.
  const QString longest = QCoreApplication::translate("tamberlo::shell::CameraSetupView", "Extension");
  label->setFixedWidth(std::max(metrics.horizontalAdvance(longest), metrics.horizontalAdvance(text)) +
                       metrics.averageCharWidth() * 2);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QWidget* makeDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace tamberlo::ui
