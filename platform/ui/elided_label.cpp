/*
 * Wraps a text to the widget's width and paints the resulting lines, centred vertically. layOut
 * does the wrapping and changes no member, so heightForWidth can try widths the label does not
 * have. relayout stores the result for the current width in shownLines_ and elided_, which
 * painting reads, so a new text or size has to pass through relayout before it shows.
 */
#include "platform/ui/elided_label.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>

#include <mutex>

namespace tamberlo::ui {
namespace {

// To screen readers a status text is a status bar whose name is the whole text (not the elided
// lines): each new text goes out as a name change, which readers present as the status changing.
class AccessibleStatus : public QAccessibleWidget {
 public:
  explicit AccessibleStatus(ElidedLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}

  QString text(QAccessible::Text kind) const override {
    // The cast holds because the constructor accepts nothing but an ElidedLabel.
    if (kind == QAccessible::Name) return static_cast<const ElidedLabel*>(widget())->text();
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* makeAccessibleStatus(const QString& className, QObject* object) {
  // Null for another class leaves Qt to ask its other factories.
  if (className != QLatin1String(ElidedLabel::staticMetaObject.className())) return nullptr;
  auto* label = qobject_cast<ElidedLabel*>(object);
  return label ? new AccessibleStatus(label) : nullptr;
}

}  // namespace

ElidedLabel::ElidedLabel(int maxLines, QWidget* parent) : QWidget(parent), maxLines_(maxLines) {
  static std::once_flag factory;
  // Factories are installed for the whole process, so the first label does it for all later ones.
  std::call_once(factory, [] { QAccessible::installFactory(makeAccessibleStatus); });
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text) {
  // An unchanged text stops here, so it sends no second name change.
  if (text == text_) return;
  text_ = text;
  // Announced to screen readers as a name change (QWidget::setAccessibleName sends it).
  setAccessibleName(text);
  relayout();
  updateGeometry();
}

void ElidedLabel::setColor(std::optional<QColor> color) {
  color_ = color;
  update();
}

ElidedLabel::Lines ElidedLabel::layOut(int width) const {
  Lines result;
  if (text_.isEmpty() || width <= 0) return result;
  const QFontMetrics metrics(font());
  QTextLayout layout(text_, font());
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // With maxLines_ 2 and one line stored, 1 + 1 == 2 marks this line as the last; with 0 no line
    // is. A last line that reaches the end of the text is stored uncut below.
    const bool last = maxLines_ > 0 && result.lines.size() + 1 == maxLines_;
    if (last && line.textStart() + line.textLength() < text_.size()) {
      // The last allowed line takes the rest of the text, cut with an ellipsis.
      result.lines << metrics.elidedText(text_.mid(line.textStart()).simplified(), Qt::ElideRight, width);
      result.elided = true;
      break;
    }
    result.lines << text_.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return result;
}

void ElidedLabel::relayout() {
  const Lines lines = layOut(width());
  shownLines_ = lines.lines;
  elided_ = lines.elided;
  setToolTip(elided_ ? text_ : QString());
  update();
}

int ElidedLabel::heightForWidth(int width) const {
  // At least one line, so an empty label keeps its height.
  const int count = qMax<qsizetype>(1, layOut(width).lines.size());
  return QFontMetrics(font()).lineSpacing() * count;
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  // A text 900 pixels wide asks for 400 and the height of its lines at that width.
  const int width = qMin(metrics.horizontalAdvance(text_), 400);
  return {width, heightForWidth(qMax(width, 1))};
}

QSize ElidedLabel::minimumSizeHint() const {
  return {QFontMetrics(font()).horizontalAdvance(QStringLiteral("M…")), QFontMetrics(font()).lineSpacing()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int before = shownLines_.size();
  relayout();
  // The height depends on the number of lines, so a resize that keeps the count needs no new pass
  // of the parent's layout.
  if (shownLines_.size() != before) updateGeometry();
}

QColor ElidedLabel::color() const {
  return color_.value_or(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(color());
  const QFontMetrics metrics(font());
  const int total = metrics.lineSpacing() * shownLines_.size();
  // Two lines of 20 in a height of 60 start at 10; in a height of 20 they start at -10, cut
  // equally above and below.
  int y = (height() - total) / 2;
  for (const QString& line : shownLines_) {
    painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += metrics.lineSpacing();
  }
}

}  // namespace tamberlo::ui
