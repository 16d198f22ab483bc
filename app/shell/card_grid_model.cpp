/*
 * Joins the camera tile, the saved cards and the pending imports into one flat list. Changes in
 * the two sources are relayed with shifted rows, and since rowCount() adds up the sources live,
 * each begin and end call must keep step with the source's own change. data() chooses the source
 * by row. Missing thumbnails take another path: thumbnail() notes the row in waiting_,
 * wantThumbnails() hands the cache its queue and drops rows out of view, and thumbnailReady()
 * announces the rows still waiting.
 */
#include "app/shell/card_grid_model.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace tamberlo::shell {

CardGridModel::CardGridModel(CardListModel& cards, library::ThumbnailCache& thumbnails, library::PendingCards* pending, QObject* parent)
    : QAbstractListModel(parent), cards_(cards), thumbnails_(thumbnails), pending_(pending) {
  // The cards' announcements, one row further down. The card model describes every change as
  // inserts, removals, moves, changed rows or a reset; a layout change (which it never makes) is
  // passed on as a reset, which needs no mapping of persistent indexes.
  const auto shifted = [](int row) { return row + kLeadingRows; };
  // The begin call has to run while the card model still has its old rows, and the end call once
  // it has the new ones. Inserting card rows 2 to 3 is announced as grid rows 3 to 4.
  connect(&cards_, &QAbstractItemModel::rowsAboutToBeInserted, this,
          [this, shifted](const QModelIndex&, int first, int last) { beginInsertRows({}, shifted(first), shifted(last)); });
  connect(&cards_, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); });
  connect(&cards_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this, shifted](const QModelIndex&, int first, int last) { beginRemoveRows({}, shifted(first), shifted(last)); });
  connect(&cards_, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); });
  connect(&cards_, &QAbstractItemModel::rowsAboutToBeMoved, this,
          [this, shifted](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
            // The destination counts rows as they were before the move, so the same shift applies:
            // moving card 0 to before card 3 becomes grid row 1 to before row 4.
            beginMoveRows({}, shifted(first), shifted(last), {}, shifted(destination));
          });
  connect(&cards_, &QAbstractItemModel::rowsMoved, this, [this] { endMoveRows(); });
  connect(&cards_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
  connect(&cards_, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
  connect(&cards_, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { beginResetModel(); });
  connect(&cards_, &QAbstractItemModel::layoutChanged, this, [this] { endResetModel(); });
  connect(&cards_, &QAbstractItemModel::dataChanged, this,
          [this, shifted](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
            // An empty role list means that all roles may have changed, and it is passed on as it
            // is.
            emit dataChanged(index(shifted(topLeft.row())), index(shifted(bottomRight.row())), roles);
          });
  // The camera has no row in the card model, so its changes come by a signal of their own. Both
  // roles are announced because cameraData() derives both from cameraFrame().
  connect(&cards_, &CardListModel::cameraFrameChanged, this, [this] {
    const QModelIndex camera = index(kCameraRow);
    emit dataChanged(camera, camera, {CardListModel::FrameRole, Qt::AccessibleDescriptionRole});
  });
  connect(&thumbnails_, &library::ThumbnailCache::thumbnailReady, this, &CardGridModel::thumbnailReady);
  if (pending_) {
    connect(pending_, &library::PendingCards::aboutToAdd, this, [this](int row) {
      // Pending rows start after the camera and the cards: with 5 cards, pending row 2 is grid row
      // 8.
      beginInsertRows({}, firstPendingGridRow() + row, firstPendingGridRow() + row);
    });
    connect(pending_, &library::PendingCards::added, this, [this] { endInsertRows(); });
    connect(pending_, &library::PendingCards::aboutToRemove, this, [this](int row) {
      beginRemoveRows({}, firstPendingGridRow() + row, firstPendingGridRow() + row);
    });
    connect(pending_, &library::PendingCards::removed, this, [this] { endRemoveRows(); });
    connect(pending_, &library::PendingCards::progressChanged, this, [this](int row) {
      const QModelIndex changed = index(firstPendingGridRow() + row);
      emit dataChanged(changed, changed,
                       {CardListModel::ProgressRole, Qt::ToolTipRole, Qt::AccessibleTextRole});
    });
  }
}

// With 5 cards and 2 imports, grid rows 6 and 7 give 0 and 1, row 5 falls below the range and row
// 8 above it; both of those give -1.
int CardGridModel::pendingRow(int gridRow) const {
  const int row = gridRow - firstPendingGridRow();
  return pending_ && row >= 0 && row < pending_->count() ? row : -1;
}

int CardGridModel::rowCount(const QModelIndex& parent) const {
  // The list is flat, so a valid parent has no rows. The camera row keeps the top-level count at 1
  // or more.
  return parent.isValid() ? 0 : cards_.rowCount() + kLeadingRows + static_cast<int>(pending_ ? pending_->count() : 0);
}

Qt::ItemFlags CardGridModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant CardGridModel::data(const QModelIndex& index, int role) const {
  // A row past the end is no pending row either, and would otherwise fall through to the card
  // model.
  if (!index.isValid() || index.model() != this || index.row() >= rowCount()) return QVariant();
  // The camera must be handled before any call of cardRow(), which would give -1 for it.
  if (index.row() == kCameraRow) return cameraData(role);
  if (const int row = pendingRow(index.row()); row >= 0) return pendingData(row, role);
  if (role == CardListModel::ThumbnailRole) return thumbnail(index);
  return cards_.data(cards_.index(cardRow(index.row())), role);
}

QVariant CardGridModel::cameraData(int role) const {
  switch (role) {
    case CardListModel::CameraRole: return true;
    case CardListModel::LoopRole: return false;
    case CardListModel::FrameRole: return static_cast<int>(cards_.cameraFrame());
    case Qt::ToolTipRole: return cards_.cameraToolTip();
    // The word the tile itself shows.
    case Qt::AccessibleTextRole: return QCoreApplication::translate("tamberlo::shell::CardTile", "Camera");
    case Qt::AccessibleDescriptionRole: return CardListModel::frameDescription(cards_.cameraFrame());
    default: return QVariant();  // no number, no content, and its picture is drawn, not decoded
  }
}

QVariant CardGridModel::pendingData(int row, int role) const {
  const library::PendingCards::Entry& entry = pending_->at(row);
  const char* context = "tamberlo::shell::CardGridModel";
  // Progress is a fraction that is unset until conversion starts: 0.426 is shown as 43 %.
  const QString state = entry.progress
                            ? QCoreApplication::translate(context, "converting, %1 %").arg(std::lround(*entry.progress * 100))
                            : QCoreApplication::translate(context, "waiting to be converted");
  switch (role) {
    case CardListModel::PendingRole: return true;
    case CardListModel::CameraRole:
    case CardListModel::LoopRole: return false;
    case CardListModel::FrameRole: return static_cast<int>(TileFrame::none);
    case CardListModel::ProgressRole: return entry.progress ? QVariant(*entry.progress) : QVariant();
    case CardListModel::TitleRole: return entry.fileName;
    case Qt::ToolTipRole:
      return QCoreApplication::translate(context, "%1 becomes a loop card once it is converted; its menu cancels that")
          .arg(entry.fileName);
    case Qt::AccessibleTextRole: return QCoreApplication::translate(context, "%1, %2").arg(entry.fileName, state);
    default: return QVariant();
  }
}

void CardGridModel::setThumbnailSize(const QSize& logicalSize, qreal devicePixelRatio) {
  // CardGridView calls this at every paint, so an unchanged size must return before dataChanged,
  // or each paint would cause another.
  if (logicalSize == logicalSize_ && devicePixelRatio == devicePixelRatio_) return;
  logicalSize_ = logicalSize;
  devicePixelRatio_ = devicePixelRatio;
  // Clearing comes before the signal because a view may answer it by calling data() at once, which
  // enters rows for the new size.
  waiting_.clear();
  emit dataChanged(index(0), index(rowCount() - 1), {CardListModel::ThumbnailRole});
}

// Rounded per side: 213 by 120 at a ratio of 1.5 gives 320 by 180.
QSize CardGridModel::pixelSize() const {
  return QSize(static_cast<int>(std::lround(logicalSize_.width() * devicePixelRatio_)),
               static_cast<int>(std::lround(logicalSize_.height() * devicePixelRatio_)));
}

// The row must be that of a saved card; the camera and pending imports have no content to make a
// key from.
library::ThumbnailKey CardGridModel::thumbnailKey(int cardRow) const {
  return library::ThumbnailKey{cards_.card(cardRow).content, pixelSize(), devicePixelRatio_};
}

QImage CardGridModel::thumbnail(const QModelIndex& index) const {
  // Until setThumbnailSize() has been called the size is empty, and no row is noted as waiting.
  if (logicalSize_.isEmpty()) return QImage();
  const library::ThumbnailKey key = thumbnailKey(cardRow(index.row()));
  QImage image = thumbnails_.find(key);
  if (!image.isNull()) return image;
  // Cards with equal content share one list, so a single arriving picture serves all their rows.
  QList<QPersistentModelIndex>& rows = waiting_[key.content];
  // A tile may be painted many times before its picture comes, and must still be listed once.
  if (!rows.contains(index)) rows.append(index);
  // A picture of another size stands in until the tiles settle on their new size; only a tile
  // with nothing to show asks at once.
  image = thumbnails_.findAnySize(key.content);
  if (image.isNull()) thumbnails_.request(key);
  return image;
}

// The range is cut down to saved cards: with 5 cards, grid rows 0 to 7 become 1 to 5. An empty
// range such as 0 to -1 stays empty, which clears waiting_ and gives the cache an empty queue.
void CardGridModel::wantThumbnails(int firstGridRow, int lastGridRow) {
  firstGridRow = std::max(firstGridRow, kLeadingRows);
  lastGridRow = std::min(lastGridRow, firstPendingGridRow() - 1);
  // Rows scrolled out of view wait no longer: their pictures are not coming.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    it->removeIf([&](const QPersistentModelIndex& row) {
      return !row.isValid() || row.row() < firstGridRow || row.row() > lastGridRow;
    });
    // erase() returns the following entry, so the loop steps forward by itself only when it keeps
    // one.
    it = it->isEmpty() ? waiting_.erase(it) : std::next(it);
  }
  QList<library::ThumbnailKey> keys;
  keys.reserve(std::max(0, lastGridRow - firstGridRow + 1));
  for (int row = firstGridRow; row <= lastGridRow; ++row) keys.append(thumbnailKey(cardRow(row)));
  thumbnails_.want(keys);
}

void CardGridModel::thumbnailReady(const library::ThumbnailKey& key) {
  // A picture of a size the tiles no longer have is no tile's: it only waits in the cache.
  if (key.pixelSize != pixelSize() || key.devicePixelRatio != devicePixelRatio_) return;
  const auto it = waiting_.constFind(key.content);
  if (it == waiting_.cend()) return;
  // The list is copied and its entry erased before any signal goes out, since a slot that calls
  // data() can change waiting_ and invalidate the iterator.
  const QList<QPersistentModelIndex> rows = *it;
  waiting_.erase(it);
  for (const QPersistentModelIndex& row : rows) {
    // Persistent indexes follow their cards through inserts and moves, and turn invalid when the
    // card is removed.
    if (row.isValid()) emit dataChanged(row, row, {CardListModel::ThumbnailRole});
  }
}

}  // namespace tamberlo::shell
