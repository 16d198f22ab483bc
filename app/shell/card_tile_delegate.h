// Paints a grid row as a tile (CardTile) from its roles, and gives every tile the grid's tile
// size. The camera row gets the camera's picture in place of a thumbnail.
//
// What the row's option says: State_Sunken while the mouse is down on the tile (setPressed), a
// focus ring for State_HasFocus only together with State_KeyboardFocusChange (the view sets it
// while the keyboard is in use), so a click never leaves a ring behind.
//
// Tooltips: over a loop badge, the badge's own text; elsewhere the row's Qt::ToolTipRole.
//
// Main thread only.
#pragma once

#include <QPersistentModelIndex>
#include <QSize>
#include <QStyledItemDelegate>

#include "app/shell/card_tile.h"

namespace tamberlo::shell {

class CardTileDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit CardTileDelegate(QObject* parent = nullptr);

  QSize tileSize() const { return tileSize_; }
  // Every tile's size hint; announces it changed.
  void setTileSize(const QSize& size);
  // The tile the mouse is down on; an invalid index for none.
  void setPressed(const QModelIndex& index);

  // The tile a row's roles make, placed at option.rect.
  static CardTile tileFor(const QStyleOptionViewItem& option, const QModelIndex& index);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // For tests and benchmarks: tiles painted since construction.
  qint64 tilesPainted() const { return tilesPainted_; }

 private:
  QSize tileSize_;
  QPersistentModelIndex pressed_;
  mutable qint64 tilesPainted_ = 0;
};

}  // namespace tamberlo::shell
