#include "platform/ui/style.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStyleFactory>

#include <algorithm>

namespace tamberlo::ui {

void applyApplicationStyle(QApplication& app) {
  // The palette is left as the platform theme gives it: light or dark is the user's choice.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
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
  const QString longest = QCoreApplication::translate("tamberlo::camera::CameraSetupView", "Extension");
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
