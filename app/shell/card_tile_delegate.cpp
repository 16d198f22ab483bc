/*
 * Turns a row's roles into a CardTile and lets the tile draw itself, so nothing about a row is
 * kept between paints. Painting and tooltips both start from tileFor(), which makes the loop
 * badge's tooltip area match the badge that was drawn. The delegate's own state is the shared tile
 * size, the pressed row and a paint counter.
 */
#include "app/shell/card_tile_delegate.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "app/shell/card_list_model.h"

namespace tamberlo::shell {

CardTileDelegate::CardTileDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void CardTileDelegate::setTileSize(const QSize& size) {
  // Setting the size it already has emits nothing, so the view is not made to lay out again.
  if (size == tileSize_) return;
  tileSize_ = size;
  // The size belongs to all rows alike, so the signal names no particular one.
  emit sizeHintChanged(QModelIndex());
}

void CardTileDelegate::setPressed(const QModelIndex& index) { pressed_ = index; }

// Leaves thumbnail, pressed and focused at their defaults: paint() fills them in, and helpEvent()
// needs only the geometry, so a tooltip never fetches a picture.
CardTile CardTileDelegate::tileFor(const QStyleOptionViewItem& option, const QModelIndex& index) {
  CardTile tile;
  tile.rect = option.rect;
  tile.number = index.data(CardListModel::NumberRole).toInt();
  tile.isLoop = index.data(CardListModel::LoopRole).toBool();
  tile.frame = static_cast<TileFrame>(index.data(CardListModel::FrameRole).toInt());
  if (index.data(CardListModel::PendingRole).toBool()) {
    tile.pending = true;
    tile.title = index.data(CardListModel::TitleRole).toString();
    const QVariant progress = index.data(CardListModel::ProgressRole);
    // An invalid variant leaves progress absent, which means waiting; 0.0 would mean an import
    // that has begun.
    if (progress.isValid()) tile.progress = progress.toDouble();
  }
  return tile;
}

void CardTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  CardTile tile = tileFor(option, index);
  if (index.data(CardListModel::CameraRole).toBool()) {
    // Uses the ratio of the device being painted, so the picture suits the screen the window is
    // on.
    tile.thumbnail = CardTile::cameraPicture(option.rect.size(), painter->device()->devicePixelRatioF());
  } else {
    tile.thumbnail = index.data(CardListModel::ThumbnailRole).value<QImage>();
  }
  // pressed_ is a persistent index: it follows its row when rows move and turns invalid when the
  // row is removed.
  tile.pressed = pressed_.isValid() && pressed_ == index;
  tile.focused = option.state.testFlag(QStyle::State_HasFocus) &&
                 option.state.testFlag(QStyle::State_KeyboardFocusChange);
  tile.paint(*painter, option.palette);
  ++tilesPainted_;
}

QSize CardTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return tileSize_; }

bool CardTileDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !view) return QStyledItemDelegate::helpEvent(event, view, option, index);
  // Shown for the viewport, where the tile's rectangle is: the tooltip goes once the pointer
  // leaves the tile (or the badge).
  const QRectF badge = index.isValid() ? tileFor(option, index).loopBadgeRect() : QRectF();
  QString text;
  QRect area = option.rect;
  if (!badge.isEmpty() && badge.contains(event->pos())) {
    text = QCoreApplication::translate("tamberlo::shell::CardTile", CardTile::kLoopToolTip);
    // Rounded outwards to whole pixels, so the area covers the entire badge.
    area = badge.toAlignedRect();
  } else if (index.isValid()) {
    text = index.data(Qt::ToolTipRole).toString();
  }
  if (text.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
    // True although there is no text: the request has been dealt with, and the base class must not
    // look for a tooltip of its own.
    return true;
  }
  QToolTip::showText(event->globalPos(), text, view->viewport(), area);
  return true;
}

}  // namespace tamberlo::shell
