#include "app/render/caption_layer.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <memory>

#include "app/render/card_content.h"
#include "app/render/frame_renderer.h"
#include "app/render/system_font.h"

namespace tamberlo::render {
namespace {

constexpr double kTextLeft = 64.0;
constexpr double kTextBoxWidth = 1152.0;
constexpr double kTextBoxHeight = 592.0;
constexpr double kBandMargin = 20.0;  // band above and below the text on image cards
constexpr double kBandOpacity = 0.62;

struct CaptionLayout {
  std::unique_ptr<QTextLayout> layout;
  int lineCount = 0;  // lines that fit in the box; the layout may hold one more that does not
  double height = 0.0;
};

// QTextLayout breaks lines only at U+2028; a caption typed with Return holds \n or \r\n.
QString withLineSeparators(QString text) {
  text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
  text.replace(u'\r', QChar::LineSeparator);
  text.replace(u'\n', QChar::LineSeparator);
  return text;
}

CaptionLayout layOut(const QString& trimmed, int pixelSize) {
  CaptionLayout result;
  result.layout = std::make_unique<QTextLayout>(withLineSeparators(trimmed),
                                                systemUIFont(pixelSize, QFont::DemiBold));
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  result.layout->setTextOption(option);
  result.layout->setCacheEnabled(true);
  result.layout->beginLayout();
  for (;;) {
    QTextLine line = result.layout->createLine();
    if (!line.isValid()) break;
    line.setLeadingIncluded(true);
    line.setLineWidth(kTextBoxWidth);
    // QTextLine::height() rounds up to whole units; the font's own metrics keep a caption's
    // height exact, so band and centring scale with the frame without drifting.
    const double lineHeight = line.ascent() + line.descent() + qMax(0.0, line.leading());
    if (result.height + lineHeight > kTextBoxHeight) break;  // cut at the box, whole lines only
    line.setPosition(QPointF(0.0, result.height));
    result.height += lineHeight;
    ++result.lineCount;
  }
  result.layout->endLayout();
  return result;
}

int pixelSizeFor(bool hasImage) { return hasImage ? kCaptionSizeWithImage : kCaptionSizeWithoutImage; }

}  // namespace

double captionLayoutHeight(const QString& caption, bool hasImage) {
  // Laying out costs what the text is long: whatever way a longer caption came in, no more
  // than the bound is laid out.
  const QString trimmed = boundedCaption(caption).trimmed();
  if (trimmed.isEmpty()) return 0.0;
  return layOut(trimmed, pixelSizeFor(hasImage)).height;
}

void drawCaption(const QString& caption, bool hasImage, QPainter& painter, const KeepOut* keepOut) {
  const QString trimmed = boundedCaption(caption).trimmed();
  if (trimmed.isEmpty()) return;
  const CaptionLayout caption_ = layOut(trimmed, pixelSizeFor(hasImage));
  const double h = caption_.height;
  double bottom = (kCanvasHeight - h) / 2.0;
  if (!hasImage && keepOut && bottom < keepOut->to && bottom + h > keepOut->from) {
    constexpr double kGap = 16.0;
    const double boxBottom = (kCanvasHeight - kTextBoxHeight) / 2.0;
    const double boxTop = boxBottom + kTextBoxHeight;
    // The side of the band with more room: below a band that reaches the top, above one that
    // reaches the bottom.
    if (kCanvasHeight - keepOut->to < keepOut->from)
      bottom = std::max(boxBottom, std::min(bottom, keepOut->from - kGap - h));
    else
      bottom = std::min(boxTop - h, std::max(bottom, keepOut->to + kGap));
  }
  if (hasImage) {
    painter.fillRect(QRectF(0.0, 0.0, kCanvasWidth, h + 2 * kBandMargin), QColor::fromRgbF(0, 0, 0, kBandOpacity));
    bottom = kBandMargin;
  }
  painter.save();
  // Text reads top-down: turn the y-up canvas back for it, origin at the text box's top-left.
  painter.translate(kTextLeft, bottom + h);
  painter.scale(1.0, -1.0);
  painter.setPen(Qt::white);
  for (int i = 0; i < caption_.lineCount; ++i) caption_.layout->lineAt(i).draw(&painter, QPointF(0.0, 0.0));
  painter.restore();
}

}  // namespace tamberlo::render
