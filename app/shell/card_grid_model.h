// The grid's rows: the fixed "Camera" tile first, then the saved cards of a CardListModel, one
// row each, in its order (grid row r + 1 is card row r). Everything a tile shows is a role (see
// CardListModel::Role): frame, badges, tooltip, accessible name, and here also the thumbnail at
// the grid's tile size.
//
// Cards still being imported (PendingCards) follow the saved cards, one row each: a tile with
// the file's name and its progress, no card content, no number, no thumbnail.
//
// The camera row is no card: it has no number, no loop badge and no card content, and nothing
// outside the grid ever sees its row; signals and callers speak of card rows (cardRow()).
//
// Thumbnails: ThumbnailRole answers from the ThumbnailCache. A card whose picture at the current
// size is not held yet answers with one of another size (stretched, while the slider settles) or
// null, asks the cache for it when it has nothing at all to show, and its row announces a change
// of ThumbnailRole once the picture arrives. Only the rows a view asks about are asked for, and
// wantThumbnails() hands the cache the rows in view as its whole queue.
//
// Main thread only. The card model and the cache must outlive this model.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QSize>

#include "app/render/card_content.h"
#include "app/shell/card_list_model.h"
#include "app/library/pending_cards.h"
#include "app/library/thumbnail_cache.h"

namespace tamberlo::shell {

class CardGridModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kCameraRow = 0;
  static constexpr int kLeadingRows = 1;

  // `pending`, when given, must outlive this model.
  CardGridModel(CardListModel& cards, library::ThumbnailCache& thumbnails, library::PendingCards* pending = nullptr,
                QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  CardListModel& cards() const { return cards_; }
  // The card row of a grid row; -1 for the camera row.
  static int cardRow(int gridRow) { return gridRow - kLeadingRows; }
  static int gridRow(int cardRow) { return cardRow + kLeadingRows; }
  QModelIndex cardIndex(int cardRow) const { return index(gridRow(cardRow)); }
  static bool isCamera(const QModelIndex& index) { return index.isValid() && index.row() == kCameraRow; }
  // The PendingCards row of a grid row; -1 for the camera and the saved cards.
  int pendingRow(int gridRow) const;
  bool isPending(const QModelIndex& index) const { return index.isValid() && pendingRow(index.row()) >= 0; }
  library::PendingCards* pending() const { return pending_; }

  // Thumbnails are served at `logicalSize` for a screen of `devicePixelRatio`. A change changes
  // every row's ThumbnailRole.
  void setThumbnailSize(const QSize& logicalSize, qreal devicePixelRatio);
  QSize thumbnailSize() const { return logicalSize_; }
  // The picture a card row's tile needs at the current size.
  library::ThumbnailKey thumbnailKey(int cardRow) const;
  // The cache's queue becomes the pictures of these grid rows still missing, first row first.
  void wantThumbnails(int firstGridRow, int lastGridRow);

 private:
  QSize pixelSize() const;
  QVariant cameraData(int role) const;
  QVariant pendingData(int row, int role) const;
  int firstPendingGridRow() const { return kLeadingRows + cards_.rowCount(); }
  QImage thumbnail(const QModelIndex& index) const;
  void thumbnailReady(const library::ThumbnailKey& key);

  CardListModel& cards_;
  library::ThumbnailCache& thumbnails_;
  library::PendingCards* pending_;
  QSize logicalSize_;
  qreal devicePixelRatio_ = 1.0;
  // Rows shown without their picture at the current size, by content: announced when it comes.
  mutable QHash<render::CardContent, QList<QPersistentModelIndex>> waiting_;
};

}  // namespace tamberlo::shell
