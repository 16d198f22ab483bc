// The saved cards as an item model for the grid: one row per card, in the order of `cards`.
// With a filter, only the cards whose caption contains its text (ignoring case) are rows, still
// in the library's order; each row knows its card's place in the library (`libraryRow`), which
// is the number a person sees and that Ctrl+1…9 use.
//
// Main thread only. The model keeps its own copy of the list and, on every change the library
// announces, tells the view what happened in the narrowest terms it can find: rows inserted,
// removed or moved, or single rows whose content changed. Only a change it cannot describe so
// (which no library operation makes) resets the model. Cards that change place (a move, or an
// insertion or removal before them) are marked changed for their number, tooltip and accessible
// name. A change of the stage's Up Next or On Air marks changed only the rows whose frame colour
// changed.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

#include "app/library/card.h"

namespace tamberlo::library {
class CardLibrary;
}  // namespace tamberlo::library

namespace tamberlo::stage {
class Stage;
}

namespace tamberlo::shell {

// The coloured frame of a tile, by the first condition that holds.
enum class TileFrame {
  onAir,   // On Air is present and equals the card's content
  upNext,  // Up Next equals the card's content
  none,
};

class CardListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // What a tile shows, as roles. The grid's own model (CardGridModel) serves the same roles for
  // its camera tile, and adds the thumbnail at the grid's tile size.
  enum Role {
    ContentRole = Qt::UserRole + 1,  // CardContent
    FrameRole,                       // TileFrame as int
    NumberRole,                      // int: the number badge, 1 to 9; null from the tenth card on
    LoopRole,                        // bool: a loop card (its content has a videoFile)
    ThumbnailRole,                   // QImage at the tile's size; null while there is none (CardGridModel)
    CameraRole,                      // bool: the camera tile, which is no card (CardGridModel)
    PendingRole,                     // bool: a card still being imported, no card yet (CardGridModel)
    ProgressRole,                    // double 0 to 1 of a pending card's import; null while it waits
    TitleRole,                       // QString: the file a pending card comes from
  };

  // `activateHelp` ends every tile's tooltip ("double-click to fade on air").
  CardListModel(stage::Stage& stage, library::CardLibrary& library, QString activateHelp, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Rows shown (the cards that pass the filter).
  qsizetype count() const { return cards_.size(); }
  const library::Card& card(qsizetype row) const { return cards_.at(row); }
  TileFrame frameOf(const render::CardContent& content) const;

  // Cards in the library, shown or not.
  qsizetype libraryCount() const { return all_.size(); }
  // The place in the library of the card at `row`.
  qsizetype libraryRow(qsizetype row) const { return filter_.isEmpty() ? row : libraryRows_.at(row); }

  const QString& filter() const { return filter_; }
  // Narrows the rows to the cards whose caption contains `text`; empty shows every card.
  void setFilter(const QString& text);
  bool matchesFilter(const render::CardContent& content) const;

  // "Click to load into Up Next; " + activateHelp, and the keys that load the first nine.
  QString toolTip(int row) const;
  // "Card 3", or "Card 3, loop".
  QString accessibleName(int row) const;
  // What a tile's frame says to a screen reader: "On Air", "Up Next" or nothing.
  static QString frameDescription(TileFrame frame);

  // The camera tile's frame: On Air while On Air shows the camera, else Up Next while Up Next
  // does; and its tooltip.
  TileFrame cameraFrame() const;
  QString cameraToolTip() const;

  // While On Air does not reach the camera, no tile wears the On Air red: what it shows is not
  // what the call sees (as the On Air box drops its frame).
  void setLiveReachesCamera(bool reaches);

 signals:
  void cameraFrameChanged();

 private:
  // On Air as the frames show it: absent while it does not reach the camera.
  std::optional<render::CardContent> framedLive() const;
  void syncCards();
  void stageChanged();
  bool applyStructure(const QList<library::Card>& next, std::pair<int, int>& renumbered);
  void emitChangedContent(const QList<library::Card>& next);
  void emitRowsChanged(const QList<int>& rows, const QList<int>& roles);

  void applyFilter();

  stage::Stage& stage_;
  library::CardLibrary& library_;
  const QString activateHelp_;
  QList<library::Card> all_;  // the library's cards
  QList<library::Card> cards_;  // the rows: all_, or the cards that pass the filter
  QString filter_;
  QList<qsizetype> libraryRows_;  // with a filter: each row's place in all_
  bool liveReachesCamera_ = true;
  // What the frames were last drawn from, to find the rows a stage change affects.
  render::CardContent shownDraft_;
  std::optional<render::CardContent> shownLive_;
  TileFrame shownCameraFrame_ = TileFrame::none;
};

}  // namespace tamberlo::shell
