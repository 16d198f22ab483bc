#include "platform/ui/style.h"

#include <QApplication>
#include <QStyleFactory>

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
