// The scrolling grid of saved cards: tiles exactly `tileWidth` wide and 16:9 high, 10 apart in
// both directions, left-aligned, 4 pixels of padding above and below and 2 left and right.
//
// Virtualised: a tile's place is arithmetic on its row, so nothing is kept per card, the grid
// never lays out the whole list, and a paint draws only the tiles inside the damaged area.
// Thumbnails are asked of the ThumbnailCache only for the tiles in view (the queue follows the
// scrolling), and a tile repaints when its picture arrives. A QListView underneath keeps
// Qt's item-view accessibility (each tile is a list item named "Card 3", "Card 3, loop").
//
// The fixed "Camera" tile comes first, before the saved cards: it has no row in the model (it is
// no card), is never numbered, moved or deleted, and scrolls with the tiles after it; its frame
// says whether the stage shows the camera (CardListModel::cameraFrame).
//
// Main thread only. Signals carry model rows; the view changes nothing itself.
#pragma once

#include <QDeadlineTimer>
#include <QListView>
#include <QTimer>

class QPainter;

#include <utility>

#include "app/library/thumbnail_cache.h"

namespace tamberlo::library {

class CardListModel;

class CardGridView : public QListView {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 10;
  static constexpr int kPaddingX = 2;
  static constexpr int kPaddingY = 4;

  CardGridView(CardListModel& model, ThumbnailCache& thumbnails, QWidget* parent = nullptr);

  int tileWidth() const { return tileWidth_; }
  // tileWidth × 9/16, rounded to whole pixels.
  int tileHeight() const;
  // Keeps the first tile in view at the top while the tiles change size.
  void setTileWidth(int width);

  int columnCount() const;
  // The tile of `row` in viewport coordinates; it may lie outside the viewport.
  QRect tileRect(int row) const;
  // First and last row at least partly inside the viewport; last < first when none is.
  std::pair<int, int> visibleRows() const;
  // The thumbnail a tile of this card needs at the current size and screen.
  ThumbnailKey thumbnailKey(int row) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The camera tile, in viewport coordinates; it may lie outside the viewport.
  QRect cameraTileRect() const { return slotRect(0); }
  static constexpr const char* kCameraTitle = "Camera";

  // For tests and benchmarks: tiles painted since construction.
  qint64 tilesPainted() const { return tilesPainted_; }

  // What moves the view does not apply itself; the library view turns them into stage and
  // library calls.
 signals:
  void tileClicked(int row);
  void tileDoubleClicked(int row);
  void tileMenuRequested(int row, const QPoint& globalPos);
  void cameraTileClicked();
  void cameraTileDoubleClicked();

 public:
  QRect visualRect(const QModelIndex& index) const override;
  QModelIndex indexAt(const QPoint& point) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void doItemsLayout() override;
  QSize viewportSizeHint() const override;

  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void reset() override;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Tiles sit in slots: slot 0 is the camera's, the card of row r is in slot r + 1.
  static constexpr int kLeadingSlots = 1;
  QRect slotRect(int slot) const;
  void paintCameraTile(QPainter& painter);
  int rowPitch() const { return tileHeight() + kSpacing; }
  int columnPitch() const { return tileWidth_ + kSpacing; }
  int contentHeight() const;
  int rowLineAt(int contentY) const;  // the row of tiles at a content y, clamped to >= 0
  std::pair<int, int> rowsIn(const QRect& viewportRect) const;
  void updateRow(int row);
  // Asks for the thumbnails in view once the event loop is free, or once the tiles have settled
  // on a new size.
  void schedulePrefetch(int delayMs = 0);
  void prefetch();
  void thumbnailReady(const ThumbnailKey& key);
  void rowsMoved(int first, int last);

  CardListModel& model_;
  ThumbnailCache& thumbnails_;
  int tileWidth_ = 140;
  QTimer prefetchTimer_;
  QDeadlineTimer settling_;  // running while the tiles change size: thumbnails wait for it
  int pressedRow_ = -1;
  bool cameraPressed_ = false;
  bool keyboardFocus_ = false;  // the current tile's ring shows only for keyboard use
  // Moves repaint only the tiles between the two places; anything else repaints the view.
  QRegion movedRegion_;
  bool fullLayoutPending_ = false;
  int revealRow_ = -1;  // a row just inserted, scrolled to once the layout has taken it in
  qint64 tilesPainted_ = 0;
};

}  // namespace tamberlo::library
