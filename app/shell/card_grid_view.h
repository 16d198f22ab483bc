// The scrolling grid of saved cards, a QListView over CardGridModel: the "Camera" tile first,
// then one tile per card, each exactly `tileWidth` wide and 16:9 high, painted by
// CardTileDelegate from the row's roles.
//
// Qt lays the tiles out (list mode, flowing left to right and wrapping, uniform sizes, static),
// 10 apart in both directions. Qt's list layout sets half the spacing around every tile, so the
// grid's padding is that half, 5 pixels on every side. Qt paints only the tiles in the damaged
// area, shows each row's tooltip through the delegate, and gives every tile an accessible name.
//
// Thumbnails: the tiles in view ask the model for theirs as they are painted; once scrolling or
// resizing stops, the rows in view become the thumbnail queue (CardGridModel::wantThumbnails),
// so pictures of tiles scrolled past are never drawn.
//
// Main thread only. Signals carry card rows (CardListModel's); the view changes nothing itself.
#pragma once

#include <QDeadlineTimer>
#include <QListView>
#include <QTimer>

#include <utility>

#include "app/library/thumbnail_cache.h"

namespace tamberlo::shell {

class CardGridModel;
class CardTileDelegate;

class CardGridView : public QListView {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 10;  // between tiles, across and down
  static constexpr int kPadding = kSpacing / 2;  // around the tiles: Qt's half spacing

  explicit CardGridView(CardGridModel& model, QWidget* parent = nullptr);

  int tileWidth() const { return tileWidth_; }
  // tileWidth × 9/16, rounded to whole pixels.
  int tileHeight() const;
  // Keeps the first tile in view at the top while the tiles change size.
  void setTileWidth(int width);

  // Tiles across, as Qt laid them out.
  int columnCount() const;
  // The tile of a card row in viewport coordinates; it may lie outside the viewport.
  QRect tileRect(int cardRow) const;
  QRect cameraTileRect() const;
  // First and last card row at least partly inside the viewport; last < first when none is.
  std::pair<int, int> visibleRows() const;
  // The thumbnail a tile of this card needs at the current size and screen.
  library::ThumbnailKey thumbnailKey(int cardRow) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  CardTileDelegate& tileDelegate() const { return *delegate_; }
  // For tests and benchmarks: tiles painted since construction.
  qint64 tilesPainted() const;

  // What moves the view does not apply itself; the library view turns them into stage and
  // library calls.
 signals:
  void tileClicked(int cardRow);
  void tileDoubleClicked(int cardRow);
  void tileMenuRequested(int cardRow, const QPoint& globalPos);
  // The menu of a card still being imported (a PendingCards row).
  void pendingMenuRequested(int pendingRow, const QPoint& globalPos);
  void cameraTileClicked();
  void cameraTileDoubleClicked();

 protected:
  void initViewItemOption(QStyleOptionViewItem* option) const override;
  void updateGeometries() override;
  void doItemsLayout() override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // First and last grid row at least partly inside the viewport.
  std::pair<int, int> visibleGridRows() const;
  void tileActivated(const QModelIndex& index, bool twice);
  // Repaints a tile with the gap around it, where its focus ring lies.
  void updateTile(const QModelIndex& index);
  void syncThumbnailSize();
  // Asks for the thumbnails in view once the event loop is free, or once the tiles have settled
  // on a new size.
  void schedulePrefetch(int delayMs = 0);
  void prefetch();

  CardGridModel& model_;
  CardTileDelegate* delegate_;
  int tileWidth_ = 140;
  QTimer prefetchTimer_;
  QDeadlineTimer settling_;  // running while the tiles change size: thumbnails wait for it
  QPersistentModelIndex pressed_;
  bool keyboardFocus_ = false;  // the current tile's ring shows only for keyboard use
};

}  // namespace tamberlo::shell
