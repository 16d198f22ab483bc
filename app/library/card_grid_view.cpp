/*
 * Lays out, paints and scrolls a grid of equal tiles whose places follow from the tile width, the
 * viewport's width and the scroll bar's value. Painting, hit testing, cursor keys and thumbnail
 * requests share that arithmetic, so slotRect, rowsIn and indexAt must agree on it. Model changes
 * leave a repaint region or a flag behind, and doItemsLayout, run later, turns these into a scroll
 * range and a repaint. Layout, scrolling and resizing start one single-shot timer, which ends in
 * prefetch giving the cache the keys of the rows in view; thumbnailReady then repaints the tiles
 * whose picture came. Mouse and keyboard input ends in signals.
 */
#include "app/library/card_grid_view.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "app/library/card_list_model.h"
#include "app/library/card_tile.h"

namespace tamberlo::library {
namespace {

// While the slider moves, each step would ask for a new set of thumbnails; asking once the
// tiles have kept a size this long spares the workers pictures nobody sees.
constexpr int kResizeSettleMs = 120;

}  // namespace

CardGridView::CardGridView(CardListModel& model, ThumbnailCache& thumbnails, QWidget* parent)
    : QListView(parent), model_(model), thumbnails_(thumbnails) {
  setViewMode(ListMode);
  setFlow(LeftToRight);
  setWrapping(true);
  setUniformItemSizes(true);
  // Clicks are only reported through signals; the current index remains as the keyboard's position
  // in the grid.
  setSelectionMode(NoSelection);
  setEditTriggers(NoEditTriggers);
  setDragEnabled(false);
  // The arithmetic below reads the scroll bar's value as pixels, so scrolling per item would put
  // each tile in the wrong place.
  setVerticalScrollMode(ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameShape(QFrame::NoFrame);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The grid sits on the window's own background. An opaque viewport lets scrolling move the
  // pixels already drawn and paint only the strip that comes into view.
  viewport()->setBackgroundRole(QPalette::Window);
  viewport()->setAutoFillBackground(true);
  setModel(&model);

  prefetchTimer_.setSingleShot(true);
  connect(&prefetchTimer_, &QTimer::timeout, this, &CardGridView::prefetch);
  connect(&thumbnails_, &ThumbnailCache::thumbnailReady, this, &CardGridView::thumbnailReady);
  // Qt gives the destination as the row before which the moved rows land, counted before the move.
  // Row 2 moved to destination 5 marks rows 2 to 5, one more than changed; row 5 moved to
  // destination 2 marks exactly the four tiles that changed.
  connect(&model_, &QAbstractItemModel::rowsMoved, this,
          [this](const QModelIndex&, int start, int end, const QModelIndex&, int destination) {
            rowsMoved(std::min(start, destination), std::max(end, destination));
          });
  // These two signals need a valid index, so they come for cards alone; the camera tile is handled
  // in the mouse events.
  connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { emit tileClicked(index.row()); });
  connect(this, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { emit tileDoubleClicked(index.row()); });
  connect(&model_, &CardListModel::cameraFrameChanged, this, [this] { viewport()->update(cameraTileRect()); });
}

// The default width of 140 gives 78.75, so 79 pixels, and with the spacing a row pitch of 89.
int CardGridView::tileHeight() const { return static_cast<int>(std::lround(tileWidth_ * 9.0 / 16.0)); }

void CardGridView::setTileWidth(int width) {
  if (width == tileWidth_ || width <= 0) return;
  // The first visible row depends on the tile width, so it has to be read before the width
  // changes.
  const int anchor = visibleRows().first;
  const bool scrolled = verticalScrollBar()->value() > 0;
  tileWidth_ = width;
  settling_ = QDeadlineTimer(kResizeSettleMs);
  // The new scroll range must be in place before setValue, which would otherwise clamp the
  // position to the range of the old tile size. A grid that stood at the very top stays there.
  updateGeometries();
  if (scrolled && anchor < model_.count()) {
    verticalScrollBar()->setValue(tileRect(anchor).top() + verticalOffset() - kPaddingY);
  }
  updateGeometry();
  viewport()->update();
  schedulePrefetch();
}

// The last tile of a line needs no gap after it, so one spacing is added before dividing. With 140
// pixel tiles a viewport 444 wide gives 450 / 150 = 3 columns, and one of 443 gives 2. A viewport
// narrower than one tile still has one column, which keeps the divisions by this count valid.
int CardGridView::columnCount() const {
  const int available = viewport()->width() - 2 * kPaddingX + kSpacing;
  return std::max(1, available / columnPitch());
}

// The camera's slot counts too, so there is at least one line even without cards. With 3 columns,
// 3 cards make 4 slots and thus 2 lines: 8 + 2 * 79 + 10 = 176 pixels.
int CardGridView::contentHeight() const {
  const int count = static_cast<int>(model_.count()) + kLeadingSlots;
  const int rows = (count + columnCount() - 1) / columnCount();
  return 2 * kPaddingY + rows * tileHeight() + (rows - 1) * kSpacing;
}

QRect CardGridView::slotRect(int slot) const {
  const int columns = columnCount();
  const int x = kPaddingX + (slot % columns) * columnPitch();
  const int y = kPaddingY + (slot / columns) * rowPitch() - verticalOffset();
  return QRect(x, y, tileWidth_, tileHeight());
}

QRect CardGridView::tileRect(int row) const { return slotRect(row + kLeadingSlots); }

int CardGridView::rowLineAt(int contentY) const { return std::max(0, (contentY - kPaddingY) / rowPitch()); }

std::pair<int, int> CardGridView::rowsIn(const QRect& viewportRect) const {
  const int count = static_cast<int>(model_.count());
  if (count == 0 || viewportRect.isEmpty()) return {0, -1};
  const int columns = columnCount();
  const int first = std::max(0, rowLineAt(viewportRect.top() + verticalOffset()) * columns - kLeadingSlots);
  const int last = (rowLineAt(viewportRect.bottom() + verticalOffset()) + 1) * columns - 1 - kLeadingSlots;
  return {std::min(first, count), std::min(last, count - 1)};
}

std::pair<int, int> CardGridView::visibleRows() const { return rowsIn(viewport()->rect()); }

// The size is in device pixels: a 140 × 79 tile at a ratio of 1.5 needs 210 × 119. Both prefetch
// and paintEvent build their keys here, so what the one asks for is what the other looks up.
ThumbnailKey CardGridView::thumbnailKey(int row) const {
  const qreal ratio = viewport()->devicePixelRatioF();
  const QSize pixels(static_cast<int>(std::lround(tileWidth_ * ratio)),
                     static_cast<int>(std::lround(tileHeight() * ratio)));
  return ThumbnailKey{model_.card(row).content, pixels, ratio};
}

QRect CardGridView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= model_.count()) return QRect();
  return tileRect(index.row());
}

QModelIndex CardGridView::indexAt(const QPoint& point) const {
  const int x = point.x() + horizontalOffset() - kPaddingX;
  const int y = point.y() + verticalOffset() - kPaddingY;
  if (x < 0 || y < 0) return QModelIndex();
  // Points in the gaps between tiles belong to no card.
  if (x % columnPitch() >= tileWidth_ || y % rowPitch() >= tileHeight()) return QModelIndex();
  const int column = x / columnPitch();
  // Without this check a point in the empty space right of the last column would hit a tile of the
  // next line.
  if (column >= columnCount()) return QModelIndex();
  // The camera's slot gives -1 here and so an invalid index, like the empty slots after the last
  // card.
  const qsizetype row = qsizetype{y / rowPitch()} * columnCount() + column - kLeadingSlots;
  if (row < 0 || row >= model_.count()) return QModelIndex();
  return model_.index(static_cast<int>(row));
}

void CardGridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  const QRect tile = tileRect(index.row());
  const int height = viewport()->height();
  QScrollBar* bar = verticalScrollBar();
  switch (hint) {
    case PositionAtTop: bar->setValue(bar->value() + tile.top() - kPaddingY); break;
    case PositionAtBottom: bar->setValue(bar->value() + tile.bottom() + kPaddingY - height + 1); break;
    case PositionAtCenter: bar->setValue(bar->value() + tile.center().y() - height / 2); break;
    case EnsureVisible:
      if (tile.top() < kPaddingY) {
        bar->setValue(bar->value() + tile.top() - kPaddingY);
      } else if (tile.bottom() + kPaddingY >= height) {
        bar->setValue(bar->value() + tile.bottom() + kPaddingY - height + 1);
      }
      break;
  }
}

// Works on model rows, so the keys never reach the camera tile. Moving by a whole column count
// still lands straight above or below, since the leading slot shifts all cards alike. With no
// current card, any movement starts at the first one in view.
QModelIndex CardGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int count = static_cast<int>(model_.count());
  if (count == 0) return QModelIndex();
  const int current = currentIndex().isValid() ? currentIndex().row() : -1;
  if (current < 0) return model_.index(visibleRows().first);
  const int columns = columnCount();
  const int pageRows = std::max(1, viewport()->height() / rowPitch());
  int target = current;
  switch (action) {
    case MoveLeft:
    case MovePrevious: target = current - 1; break;
    case MoveRight:
    case MoveNext: target = current + 1; break;
    case MoveUp: target = current - columns; break;
    case MoveDown: target = current + columns; break;
    case MovePageUp: target = current - pageRows * columns; break;
    case MovePageDown: target = current + pageRows * columns; break;
    case MoveHome: target = 0; break;
    case MoveEnd: target = count - 1; break;
  }
  // Up from the first row and down from the last stay where they are; a page jump stops at the end.
  if (action == MoveUp || action == MoveDown) {
    // With 3 columns, row 2 sits right under the camera tile: Up gives -1, which the clamp below
    // would turn into row 0, a step sideways.
    if (target < 0 || target >= count) target = current;
  }
  return model_.index(std::clamp(target, 0, count - 1));
}

int CardGridView::horizontalOffset() const { return 0; }

int CardGridView::verticalOffset() const { return verticalScrollBar()->value(); }

bool CardGridView::isIndexHidden(const QModelIndex&) const { return false; }

// The rectangle is normalized because one with a negative width or height counts as empty, and
// rowsIn would then return no rows.
void CardGridView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  QItemSelection selection;
  const auto [first, last] = rowsIn(rect.normalized());
  for (int row = first; row <= last; ++row) {
    if (tileRect(row).intersects(rect.normalized())) selection.select(model_.index(row), model_.index(row));
  }
  selectionModel()->select(selection, command);
}

QRegion CardGridView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const auto [first, last] = visibleRows();
  for (const QModelIndex& index : selection.indexes()) {
    if (index.row() >= first && index.row() <= last) region += tileRect(index.row());
  }
  return region;
}

QSize CardGridView::viewportSizeHint() const {
  // Three tiles across, two rows high: the ideal size of the grid.
  return QSize(2 * kPaddingX + 3 * tileWidth_ + 2 * kSpacing, 2 * kPaddingY + 2 * tileHeight() + kSpacing);
}

// At the hinted viewport width exactly three columns fit, so the scroll bar's width is added on
// top; taken out of it, the bar would cost the third column.
QSize CardGridView::sizeHint() const {
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const QSize viewport = viewportSizeHint();
  return QSize(viewport.width() + bar, viewport.height());
}

QSize CardGridView::minimumSizeHint() const {
  // One row of tiles.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return QSize(2 * kPaddingX + tileWidth_ + bar, 2 * kPaddingY + tileHeight());
}

void CardGridView::updateGeometries() {
  QScrollBar* bar = verticalScrollBar();
  bar->setSingleStep(std::max(1, rowPitch() / 3));  // a wheel notch (three steps) moves one row
  bar->setPageStep(viewport()->height());
  // When everything fits, the maximum is 0. A range that shrinks pulls the bar's value in with it,
  // so the grid can't stay scrolled past its end.
  bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
  horizontalScrollBar()->setRange(0, 0);
  // QListView's own version is bypassed because it would derive the range from its item layout,
  // which this grid doesn't use.
  QAbstractItemView::updateGeometries();
}

// A pass with nothing but moves repaints the collected region; any insertion, removal or reset
// since the last pass takes the full route, even if cards moved as well. Both routes refresh the
// scroll range first, so that scrollTo can reach a card just added at the end. The pending state
// is cleared here, ready for the next change.
void CardGridView::doItemsLayout() {
  // There is no per-item layout to make: only the scroll range and the picture to refresh.
  if (!movedRegion_.isEmpty() && !fullLayoutPending_) {
    updateGeometries();
    viewport()->update(movedRegion_);
  } else {
    QAbstractItemView::doItemsLayout();
  }
  movedRegion_ = QRegion();
  fullLayoutPending_ = false;
  if (revealRow_ >= 0 && revealRow_ < model_.count()) scrollTo(model_.index(revealRow_));
  revealRow_ = -1;
  schedulePrefetch();
}

// Adds to the region rather than replacing it, so several moves before one layout pass are all
// repainted. Only tiles in view are marked.
void CardGridView::rowsMoved(int first, int last) {
  const auto [shownFirst, shownLast] = visibleRows();
  for (int row = std::max(first, shownFirst); row <= std::min(last, shownLast); ++row) movedRegion_ += tileRect(row);
  // A move outside the view still needs the layout pass that Qt schedules; make it a cheap one.
  if (movedRegion_.isEmpty()) movedRegion_ = QRect(0, 0, 1, 1);
}

void CardGridView::rowsInserted(const QModelIndex& parent, int start, int end) {
  fullLayoutPending_ = true;
  QListView::rowsInserted(parent, start, end);
  // A card just saved, recorded or grabbed is one the person wants to see: it comes into view
  // once the layout that follows has taken it in.
  revealRow_ = end;
}

void CardGridView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  fullLayoutPending_ = true;
  QListView::rowsAboutToBeRemoved(parent, start, end);
}

void CardGridView::reset() {
  fullLayoutPending_ = true;
  QListView::reset();
}

void CardGridView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  // Row by row, so a change repaints its own tiles and never the whole view (QListView would lay
  // out every item again). The tiles are marked here too: Qt skips them while a layout is
  // pending, and a pending move repaints only the tiles it moved.
  for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
    updateRow(row);
    const QModelIndex index = model_.index(row);
    QAbstractItemView::dataChanged(index, index, roles);
  }
  // An empty role list means, by Qt's convention, that any role may have changed, the content
  // included.
  if (roles.isEmpty() || roles.contains(CardListModel::ContentRole)) schedulePrefetch();
}

// Row -1 is accepted and does nothing; callers rely on it when no tile is pressed or no index is
// current.
void CardGridView::updateRow(int row) {
  if (row < 0 || row >= model_.count()) return;
  const QRect tile = tileRect(row);
  if (tile.intersects(viewport()->rect())) viewport()->update(tile);
}

// A timer that fires sooner is kept, so a burst of calls ends in one prefetch. If the width
// changes at 0 and at 50 ms, the timer set first fires at about 120, finds some 50 ms of settling
// left, and prefetch starts it again for that time.
void CardGridView::schedulePrefetch(int delayMs) {
  delayMs = std::max(delayMs, static_cast<int>(settling_.remainingTime()));
  if (prefetchTimer_.isActive() && prefetchTimer_.remainingTime() <= delayMs) return;
  prefetchTimer_.start(delayMs);
}

void CardGridView::prefetch() {
  if (!settling_.hasExpired()) {
    prefetchTimer_.start(static_cast<int>(settling_.remainingTime()));
    return;
  }
  const auto [first, last] = visibleRows();
  QList<ThumbnailKey> keys;
  keys.reserve(std::max(0, last - first + 1));
  for (int row = first; row <= last; ++row) keys.append(thumbnailKey(row));
  thumbnails_.want(keys);
}

// Compares the content and not the size: several cards may show the same content, and a picture of
// another size can still stand in.
void CardGridView::thumbnailReady(const ThumbnailKey& key) {
  const auto [first, last] = visibleRows();
  for (int row = first; row <= last; ++row) {
    if (model_.card(row).content == key.content) updateRow(row);
  }
}

void CardGridView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  // The camera tile has no model row, so the loop over rows below would never draw it.
  if (event->region().intersects(cameraTileRect())) paintCameraTile(painter);
  const auto [first, last] = rowsIn(event->rect());
  const QModelIndex current = currentIndex();
  const bool showFocus = keyboardFocus_ && hasFocus();
  for (int row = first; row <= last; ++row) {
    CardTile tile;
    tile.index = static_cast<int>(model_.libraryRow(row));
    tile.rect = tileRect(row);
    // The damage is often a scrolled-in strip plus a few tiles whose pictures came: paint those.
    if (!event->region().intersects(tileRect(row))) continue;
    const CardContent& content = model_.card(row).content;
    tile.frame = model_.frameOf(content);
    tile.isLoop = content.videoFile.has_value();
    const ThumbnailKey key = thumbnailKey(row);
    tile.thumbnail = thumbnails_.find(key);
    if (tile.thumbnail.isNull()) {
      // A picture of another size stands in (stretched) until the tiles settle on their new
      // size; only a tile with nothing to show asks at once.
      tile.thumbnail = thumbnails_.findAnySize(content);
      if (tile.thumbnail.isNull()) thumbnails_.request(key);
    }
    tile.pressed = row == pressedRow_;
    tile.focused = showFocus && current.row() == row;
    tile.paint(painter, palette());
    ++tilesPainted_;
  }
}

void CardGridView::resizeEvent(QResizeEvent* event) {
  // Not QListView's: it would lay out every item again.
  QAbstractItemView::resizeEvent(event);
  // Another width can change the number of columns, and with it which rows are in view.
  schedulePrefetch();
}

void CardGridView::scrollContentsBy(int dx, int dy) {
  // Not QListView's: without its own item layout it would refuse to scroll at all.
  QAbstractItemView::scrollContentsBy(dx, dy);
  schedulePrefetch();
}

// Tool tips are answered here and other events go on to QListView. The badge is tested before the
// tile it lies on, so it gets its own text. The rectangle given to showText bounds where the tip
// stays up, so moving from the badge to the rest of the tile ends the badge's tip.
bool CardGridView::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QListView::viewportEvent(event);
  auto* help = static_cast<QHelpEvent*>(event);
  if (cameraTileRect().contains(help->pos())) {
    QToolTip::showText(help->globalPos(), model_.cameraToolTip(), viewport(), cameraTileRect());
    return true;
  }
  const QModelIndex index = indexAt(help->pos());
  if (!index.isValid()) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  CardTile tile;
  tile.index = static_cast<int>(model_.libraryRow(index.row()));
  tile.rect = tileRect(index.row());
  tile.isLoop = model_.card(index.row()).content.videoFile.has_value();
  const QRectF badge = tile.loopBadgeRect();
  if (!badge.isEmpty() && badge.contains(help->pos())) {
    QToolTip::showText(help->globalPos(), QCoreApplication::translate("tamberlo::library::CardTile", CardTile::kLoopToolTip), viewport(),
                       badge.toAlignedRect());
  } else {
    QToolTip::showText(help->globalPos(), model_.toolTip(index.row()), viewport(), tile.rect.toAlignedRect());
  }
  return true;
}

void CardGridView::mousePressEvent(QMouseEvent* event) {
  keyboardFocus_ = false;
  if (event->button() == Qt::LeftButton && cameraTileRect().contains(event->position().toPoint())) {
    cameraPressed_ = true;
    viewport()->update(cameraTileRect());
  }
  if (event->button() == Qt::LeftButton) {
    // Over the camera tile or a gap this is -1, so no card is drawn pressed.
    pressedRow_ = indexAt(event->position().toPoint()).row();
    updateRow(pressedRow_);
  }
  QListView::mousePressEvent(event);
}

void CardGridView::mouseReleaseEvent(QMouseEvent* event) {
  if (cameraPressed_) {
    cameraPressed_ = false;
    viewport()->update(cameraTileRect());
    // A press that is dragged off the tile before release is no click.
    if (event->button() == Qt::LeftButton && cameraTileRect().contains(event->position().toPoint()))
      emit cameraTileClicked();
  }
  // The row is kept aside because the tile has to be repainted after the pressed state is gone.
  const int wasPressed = pressedRow_;
  pressedRow_ = -1;
  updateRow(wasPressed);
  QListView::mouseReleaseEvent(event);
}

// Qt sends press, release, double click, release. The double click doesn't set cameraPressed_, so
// the second release emits nothing, and the camera tile reports one click and one double click in
// all.
void CardGridView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && cameraTileRect().contains(event->position().toPoint())) {
    emit cameraTileDoubleClicked();
    return;
  }
  QListView::mouseDoubleClickEvent(event);
}

void CardGridView::paintCameraTile(QPainter& painter) {
  CardTile tile;
  tile.index = -1;  // no number: the camera is no saved card
  tile.rect = cameraTileRect();
  tile.frame = model_.cameraFrame();
  tile.pressed = cameraPressed_;
  const qreal ratio = viewport()->devicePixelRatioF();
  tile.thumbnail = CardTile::cameraPicture(tile.rect.size().toSize(), ratio);
  tile.paint(painter, palette());
}

void CardGridView::keyPressEvent(QKeyEvent* event) {
  // The numeric keypad's Enter arrives with the keypad modifier, which must not count as a held
  // key.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  const bool loadKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
  if (plain && loadKey && currentIndex().isValid()) {
    emit tileClicked(currentIndex().row());
    event->accept();
    return;
  }
  // Set before the base class moves the current index, so the ring is on when the tiles are next
  // painted. The explicit update below covers keys that leave the index where it was, such as Left
  // on the first card.
  keyboardFocus_ = true;
  QListView::keyPressEvent(event);
  updateRow(currentIndex().row());
}

void CardGridView::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  keyboardFocus_ =
      reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
  QListView::focusInEvent(event);
  if (!currentIndex().isValid() && model_.count() > 0) {
    // Gives the keyboard a starting tile when none is current; NoUpdate leaves the selection
    // alone.
    selectionModel()->setCurrentIndex(model_.index(visibleRows().first), QItemSelectionModel::NoUpdate);
  }
  updateRow(currentIndex().row());
}

// keyboardFocus_ stays as it is: paintEvent also asks hasFocus, so the repaint drops the ring, and
// focusInEvent decides anew.
void CardGridView::focusOutEvent(QFocusEvent* event) {
  QListView::focusOutEvent(event);
  updateRow(currentIndex().row());
}

void CardGridView::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() == QContextMenuEvent::Mouse) {
    // The viewport's events reach the view with the viewport's coordinates.
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid()) emit tileMenuRequested(index.row(), event->globalPos());
    return;
  }
  // From the keyboard (the Menu key): the current tile's menu, opened over the tile.
  const QModelIndex index = currentIndex();
  if (!index.isValid()) return;
  // Scrolling comes first, because tileRect depends on the scroll position and the menu would
  // otherwise open where the tile used to be, perhaps outside the view.
  scrollTo(index);
  emit tileMenuRequested(index.row(), viewport()->mapToGlobal(tileRect(index.row()).center()));
}

}  // namespace tamberlo::library
