#include "app/shell/card_grid_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "app/shell/card_grid_model.h"
#include "app/shell/card_tile_delegate.h"

namespace tamberlo::shell {
namespace {

// While the slider moves, each step would ask for a new set of thumbnails; asking once the
// tiles have kept a size this long spares the workers pictures nobody sees.
constexpr int kResizeSettleMs = 120;

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

CardGridView::CardGridView(CardGridModel& model, QWidget* parent)
    : QListView(parent), model_(model), delegate_(new CardTileDelegate(this)) {
  setViewMode(ListMode);
  setFlow(LeftToRight);
  setWrapping(true);
  setResizeMode(Adjust);
  setMovement(Static);
  setUniformItemSizes(true);
  setSpacing(kPadding);  // around each tile: kSpacing between two
  setSelectionMode(NoSelection);
  setEditTriggers(NoEditTriggers);
  setVerticalScrollMode(ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameShape(QFrame::NoFrame);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The grid sits on the window's own background. An opaque viewport lets scrolling move the
  // pixels already drawn and paint only the strip that comes into view.
  viewport()->setBackgroundRole(QPalette::Window);
  viewport()->setAutoFillBackground(true);
  setItemDelegate(delegate_);
  delegate_->setTileSize(QSize(tileWidth_, tileHeight()));
  setModel(&model_);
  syncThumbnailSize();

  prefetchTimer_.setSingleShot(true);
  connect(&prefetchTimer_, &QTimer::timeout, this, &CardGridView::prefetch);
  connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { tileActivated(index, false); });
  connect(this, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { tileActivated(index, true); });
}

int CardGridView::tileHeight() const { return static_cast<int>(std::lround(tileWidth_ * 9.0 / 16.0)); }

qint64 CardGridView::tilesPainted() const { return delegate_->tilesPainted(); }

void CardGridView::setTileWidth(int width) {
  if (width == tileWidth_ || width <= 0) return;
  const int anchor = verticalScrollBar()->value() > 0 ? visibleGridRows().first : -1;
  tileWidth_ = width;
  settling_ = QDeadlineTimer(kResizeSettleMs);
  delegate_->setTileSize(QSize(tileWidth_, tileHeight()));
  syncThumbnailSize();
  // scrollTo lays the tiles out at their new size first.
  if (anchor >= 0 && anchor < model_.rowCount()) scrollTo(model_.index(anchor), PositionAtTop);
  updateGeometry();
  schedulePrefetch();
}

void CardGridView::syncThumbnailSize() {
  model_.setThumbnailSize(QSize(tileWidth_, tileHeight()), viewport()->devicePixelRatioF());
}

int CardGridView::columnCount() const {
  const int rows = model_.rowCount();
  if (rows == 0) return 1;
  const int firstLine = visualRect(model_.index(0)).top();
  int columns = 1;
  while (columns < rows && visualRect(model_.index(columns)).top() == firstLine) ++columns;
  return columns;
}

QRect CardGridView::tileRect(int cardRow) const { return visualRect(model_.cardIndex(cardRow)); }

QRect CardGridView::cameraTileRect() const { return visualRect(model_.index(CardGridModel::kCameraRow)); }

std::pair<int, int> CardGridView::visibleGridRows() const {
  const int rows = model_.rowCount();
  if (rows == 0 || viewport()->height() <= 0) return {0, -1};
  // Every tile has the same size, so the lines of tiles follow from where Qt put the first.
  const int columns = columnCount();
  const int pitch = tileHeight() + kSpacing;
  const int top = visualRect(model_.index(0)).top();
  const int firstLine = std::max(0, floorDiv(-top - tileHeight(), pitch) + 1);
  const int lastLine = floorDiv(viewport()->height() - 1 - top, pitch);
  const int first = std::min(firstLine * columns, rows);
  const int last = std::min((lastLine + 1) * columns - 1, rows - 1);
  return {first, last};
}

std::pair<int, int> CardGridView::visibleRows() const {
  const auto [first, last] = visibleGridRows();
  const int cards = model_.cards().rowCount();
  if (cards <= 0 || last < first) return {0, -1};
  return {std::max(0, CardGridModel::cardRow(first)), std::min(CardGridModel::cardRow(last), cards - 1)};
}

library::ThumbnailKey CardGridView::thumbnailKey(int cardRow) const { return model_.thumbnailKey(cardRow); }

QSize CardGridView::sizeHint() const {
  // Three tiles across, two rows high: the ideal size of the grid.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return QSize(2 * kPadding + 3 * tileWidth_ + 2 * kSpacing + bar, 2 * kPadding + 2 * tileHeight() + kSpacing);
}

QSize CardGridView::minimumSizeHint() const {
  // One row of tiles.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return QSize(2 * kPadding + tileWidth_ + bar, 2 * kPadding + tileHeight());
}

void CardGridView::initViewItemOption(QStyleOptionViewItem* option) const {
  QListView::initViewItemOption(option);
  // The delegate rings the current tile only while the keyboard is in use.
  option->state.setFlag(QStyle::State_KeyboardFocusChange, keyboardFocus_);
}

void CardGridView::updateGeometries() {
  QListView::updateGeometries();
  // A wheel notch (three steps) moves one row of tiles.
  verticalScrollBar()->setSingleStep(std::max(1, (tileHeight() + kSpacing) / 3));
}

void CardGridView::doItemsLayout() {
  QListView::doItemsLayout();
  schedulePrefetch();
}

void CardGridView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QListView::rowsInserted(parent, start, end);
  // A card just saved, recorded or grabbed is one the person wants to see: it comes into view
  // once the layout that follows has taken it in.
  const QPersistentModelIndex added = model_.index(end);
  QTimer::singleShot(0, this, [this, added] {
    if (added.isValid()) scrollTo(added);
  });
}

void CardGridView::paintEvent(QPaintEvent* event) {
  // The window may have moved to a screen of another pixel ratio since the last paint.
  syncThumbnailSize();
  QListView::paintEvent(event);
}

void CardGridView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  schedulePrefetch();
}

void CardGridView::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  schedulePrefetch();
}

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
  const auto [first, last] = visibleGridRows();
  model_.wantThumbnails(first, last);
}

void CardGridView::tileActivated(const QModelIndex& index, bool twice) {
  // A card still being imported has nothing to load yet.
  if (!index.isValid() || model_.isPending(index)) return;
  if (CardGridModel::isCamera(index)) {
    twice ? emit cameraTileDoubleClicked() : emit cameraTileClicked();
  } else {
    const int row = CardGridModel::cardRow(index.row());
    twice ? emit tileDoubleClicked(row) : emit tileClicked(row);
  }
}

void CardGridView::updateTile(const QModelIndex& index) {
  if (index.isValid()) viewport()->update(visualRect(index).adjusted(-kPadding, -kPadding, kPadding, kPadding));
}

void CardGridView::mousePressEvent(QMouseEvent* event) {
  keyboardFocus_ = false;
  if (event->button() == Qt::LeftButton) {
    pressed_ = indexAt(event->position().toPoint());
    delegate_->setPressed(pressed_);
    updateTile(pressed_);
  }
  QListView::mousePressEvent(event);
}

void CardGridView::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex wasPressed = pressed_;
  pressed_ = QPersistentModelIndex();
  delegate_->setPressed(QModelIndex());
  updateTile(wasPressed);
  // A click ends keyboard use: the ring goes.
  updateTile(currentIndex());
  QListView::mouseReleaseEvent(event);
}

void CardGridView::keyPressEvent(QKeyEvent* event) {
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  const bool loadKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
  if (plain && loadKey && currentIndex().isValid()) {
    tileActivated(currentIndex(), false);
    event->accept();
    return;
  }
  keyboardFocus_ = true;
  const QModelIndex before = currentIndex();
  QListView::keyPressEvent(event);
  updateTile(before);
  updateTile(currentIndex());
}

void CardGridView::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  keyboardFocus_ =
      reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
  QListView::focusInEvent(event);
  if (!currentIndex().isValid() && model_.rowCount() > 0) {
    selectionModel()->setCurrentIndex(model_.index(visibleGridRows().first), QItemSelectionModel::NoUpdate);
  }
  updateTile(currentIndex());
}

void CardGridView::focusOutEvent(QFocusEvent* event) {
  QListView::focusOutEvent(event);
  updateTile(currentIndex());
}

void CardGridView::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() == QContextMenuEvent::Mouse) {
    // The viewport's events reach the view with the viewport's coordinates.
    const QModelIndex index = indexAt(event->pos());
    if (model_.isPending(index)) {
      emit pendingMenuRequested(model_.pendingRow(index.row()), event->globalPos());
    } else if (index.isValid() && !CardGridModel::isCamera(index)) {
      emit tileMenuRequested(CardGridModel::cardRow(index.row()), event->globalPos());
    }
    return;
  }
  // From the keyboard (the Menu key): the current tile's menu, opened over the tile.
  const QModelIndex index = currentIndex();
  if (!index.isValid() || CardGridModel::isCamera(index)) return;
  scrollTo(index);
  const QPoint where = viewport()->mapToGlobal(visualRect(index).center());
  if (model_.isPending(index)) {
    emit pendingMenuRequested(model_.pendingRow(index.row()), where);
  } else {
    emit tileMenuRequested(CardGridModel::cardRow(index.row()), where);
  }
}

}  // namespace tamberlo::shell
