// The titled 16:9 boxes of the window: `PreviewBox` draws a title over a black, round-cornered
// box with an optional highlight border drawn inside its edge, and can lay a notice over what it
// shows (a line of text and a button, over the picture dimmed); `FramePreview` shows a picture
// in it, scaled to fit.
//
// Main thread only. A preview picture is shared with the stage, never copied; the scaled copy drawn
// on screen is made once per picture and device pixel ratio.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tamberlo::shell {

class PreviewBox : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kContentWidth = 400;
  static constexpr int kContentHeight = 225;
  static constexpr qreal kCornerRadius = 8;
  static constexpr qreal kHighlightWidth = 3;
  static constexpr int kTitleSpacing = 6;

  explicit PreviewBox(const QString& title, QWidget* parent = nullptr);

  QString title() const;
  void setTitle(const QString& title);
  const std::optional<QColor>& highlight() const { return highlight_; }
  void setHighlight(std::optional<QColor> highlight);

  // Lays `text` over the box with a button under it that runs `action`; an empty text takes the
  // notice away. The box's accessible description says the text while it shows.
  void setNotice(const QString& text, const QString& buttonText = {}, std::function<void()> action = {});
  QString notice() const;
  // What the box shows, in words, for screen readers ("Picture card 3, caption …"); the box's
  // accessible name is its title, its description the notice (if any) and then this.
  void setContentDescription(const QString& description);
  const QString& contentDescription() const { return contentDescription_; }
  QString accessibleDescription() const;
  // The notice's button, for the window's focus chain and tests; hidden while there is none.
  QPushButton* noticeButton() const { return noticeButton_; }

 protected:
  // Draws what the box holds into `box` (already clipped to the rounded corners, over black).
  virtual void paintContent(QPainter& painter, const QRectF& box);
  // Repaints the box after what paintContent draws has changed.
  void updateContent();
  void describe();

 private:
  class Box;
  QLabel* title_;
  Box* box_;
  QWidget* notice_;
  QLabel* noticeText_;
  QPushButton* noticeButton_;
  std::function<void()> noticeAction_;
  QString contentDescription_;
  std::optional<QColor> highlight_;
};

class FramePreview : public PreviewBox {
  Q_OBJECT
 public:
  explicit FramePreview(const QString& title, QWidget* parent = nullptr);

  const QImage& image() const { return image_; }
  // A null image shows the plain black box.
  void setImage(const QImage& image);

 protected:
  void paintContent(QPainter& painter, const QRectF& box) override;

 private:
  QImage image_;
  QPixmap scaled_;  // image_ at the box's size in device pixels
  qint64 scaledKey_ = 0;
  qreal scaledRatio_ = 0;
};

}  // namespace tamberlo::shell
