#include "app/shell/frame_preview.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/style.h"

namespace tamberlo::shell {
namespace {

// How much of the picture a notice hides (alpha of the black laid over it): white text over
// the brightest picture dimmed this far reads at well over 4.5 : 1, and a caption behind the
// notice's words no longer competes with them.
constexpr int kNoticeDimming = 225;
constexpr int kNoticeMargin = 16;
constexpr int kNoticeSpacing = 12;

}  // namespace

// The box itself: a fixed 400 x 225 area that the owning PreviewBox paints through.
class PreviewBox::Box : public QWidget {
 public:
  explicit Box(PreviewBox* owner) : QWidget(owner), owner_(owner) {
    setFixedSize(kContentWidth, kContentHeight);
    // It paints every pixel itself, its corners included: nothing beneath it is drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRectF bounds = rect();
    // No clip path: under one, Qt's raster engine blends a picture row by row as spans and
    // spreads them over its thread pool, which costs more than the picture itself 15 times a
    // second. The picture is blitted whole and the corners are rounded afterwards instead.
    painter.fillRect(bounds, Qt::black);
    owner_->paintContent(painter, bounds);
    // Behind a notice the picture stays recognisable but the words come first.
    if (!owner_->notice_->isHidden()) painter.fillRect(bounds, QColor(0, 0, 0, kNoticeDimming));
    painter.setRenderHint(QPainter::Antialiasing);
    if (corners_.isEmpty() || cornersSize_ != size()) {
      QPainterPath outside;
      outside.addRect(bounds);
      QPainterPath inside;
      inside.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
      corners_ = outside.subtracted(inside);
      cornersSize_ = size();
    }
    // What lies around the box shows in its corners: the window's own background.
    painter.fillPath(corners_, palette().color(QPalette::Window));
    if (owner_->highlight_) {
      // Inside the edge: the stroke's centre line runs half its width in from the box's border.
      const qreal inset = kHighlightWidth / 2;
      QPen pen(*owner_->highlight_, kHighlightWidth);
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), kCornerRadius - inset,
                              kCornerRadius - inset);
    }
  }

 private:
  PreviewBox* owner_;
  QPainterPath corners_;  // the box's rectangle outside its rounded one
  QSize cornersSize_;
};

PreviewBox::PreviewBox(const QString& title, QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(title, this)),
      box_(new Box(this)),
      notice_(new QWidget(box_)),
      noticeText_(new QLabel(notice_)),
      noticeButton_(new QPushButton(notice_)) {
  title_->setFont(ui::headlineFont());
  box_->setAccessibleName(title);

  noticeText_->setObjectName(QStringLiteral("previewNotice"));
  noticeText_->setAlignment(Qt::AlignCenter);
  noticeText_->setWordWrap(true);
  noticeText_->setFont(ui::headlineFont());
  QPalette onDark = noticeText_->palette();
  onDark.setColor(QPalette::WindowText, Qt::white);
  noticeText_->setPalette(onDark);
  noticeButton_->setObjectName(QStringLiteral("previewNoticeButton"));
  QObject::connect(noticeButton_, &QPushButton::clicked, this, [this] {
    if (noticeAction_) noticeAction_();
  });
  auto* noticeLayout = new QVBoxLayout(notice_);
  noticeLayout->setContentsMargins(kNoticeMargin, kNoticeMargin, kNoticeMargin, kNoticeMargin);
  noticeLayout->setSpacing(kNoticeSpacing);
  noticeLayout->addStretch(1);
  noticeLayout->addWidget(noticeText_);
  noticeLayout->addWidget(noticeButton_, 0, Qt::AlignHCenter);
  noticeLayout->addStretch(1);
  notice_->setGeometry(box_->rect());
  notice_->hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kTitleSpacing);
  layout->addWidget(title_, 0, Qt::AlignLeft);
  layout->addWidget(box_, 0, Qt::AlignLeft);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString PreviewBox::title() const { return title_->text(); }

void PreviewBox::setTitle(const QString& title) {
  title_->setText(title);
  box_->setAccessibleName(title);
}

void PreviewBox::setHighlight(std::optional<QColor> highlight) {
  if (highlight == highlight_) return;
  highlight_ = highlight;
  box_->update();
}

void PreviewBox::setNotice(const QString& text, const QString& buttonText, std::function<void()> action) {
  noticeText_->setText(text);
  noticeButton_->setText(buttonText);
  noticeButton_->setVisible(!buttonText.isEmpty());
  noticeAction_ = std::move(action);
  notice_->setVisible(!text.isEmpty());
  describe();
  box_->update();
}

void PreviewBox::setContentDescription(const QString& description) {
  contentDescription_ = description;
  describe();
}

QString PreviewBox::accessibleDescription() const { return box_->accessibleDescription(); }

void PreviewBox::describe() {
  const QString notice = this->notice();
  box_->setAccessibleDescription(notice.isEmpty() ? contentDescription_
                                                  : notice + QStringLiteral(". ") + contentDescription_);
}

QString PreviewBox::notice() const { return notice_->isHidden() ? QString() : noticeText_->text(); }

void PreviewBox::paintContent(QPainter&, const QRectF&) {}

void PreviewBox::updateContent() { box_->update(); }

FramePreview::FramePreview(const QString& title, QWidget* parent) : PreviewBox(title, parent) {}

void FramePreview::setImage(const QImage& image) {
  // The stage hands out the same picture again when nothing changed: no repaint then.
  if (image.cacheKey() == image_.cacheKey() && !image.isNull()) return;
  image_ = image;
  updateContent();
}

void FramePreview::paintContent(QPainter& painter, const QRectF& box) {
  if (image_.isNull()) return;
  const QSizeF fitted = QSizeF(image_.size()).scaled(box.size(), Qt::KeepAspectRatio);
  const QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
                      fitted.width(), fitted.height());
  const qreal ratio = painter.device()->devicePixelRatioF();
  const QSize device = (fitted * ratio).toSize();
  if (image_.size() == device) {
    // Made at the box's size already (the stage scales the camera's pictures straight to it):
    // drawn as it is, with no copy into a pixmap first.
    painter.drawImage(target, image_, QRectF(image_.rect()));
    return;
  }
  if (scaledKey_ != image_.cacheKey() || scaledRatio_ != ratio) {
    // Area-averaged downscaling once per picture: a 1280 x 720 frame drawn straight into a
    // 400 x 225 box with bilinear filtering shimmers on fine detail.
    scaled_ = QPixmap::fromImage(image_.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    scaled_.setDevicePixelRatio(ratio);
    scaledKey_ = image_.cacheKey();
    scaledRatio_ = ratio;
  }
  painter.drawPixmap(target.topLeft(), scaled_);
}

}  // namespace tamberlo::shell
