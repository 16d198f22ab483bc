// A status text that keeps to a number of lines: what does not fit ends in "…" and the whole text
// shows in the tooltip. Word-wrapped QLabels either grow without bound or cut a line in half.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

namespace tamberlo::ui {

class ElidedLabel : public QWidget {
  Q_OBJECT
 public:
  // `maxLines` 0 means no limit (the text wraps onto as many lines as it needs).
  explicit ElidedLabel(int maxLines = 1, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  // Absent: the palette's window text.
  void setColor(std::optional<QColor> color);
  // The colour the text is drawn in now.
  QColor color() const;
  // True when the last layout had to cut the text.
  bool isElided() const { return elided_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Lines {
    QStringList lines;
    bool elided = false;
  };
  Lines layOut(int width) const;
  void relayout();

  QString text_;
  int maxLines_;
  std::optional<QColor> color_;
  QStringList shownLines_;
  bool elided_ = false;
};

}  // namespace tamberlo::ui
