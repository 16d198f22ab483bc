// The "Cards" section of the main window: a header (the title, the number of cards, the
// thumbnail-size slider between its two grid icons, "Save Up Next as Card") above either the
// empty-library text or the scrolling grid of card tiles.
//
// A click on a tile or "Load into Up Next" makes the card Up Next (Ctrl + its number, first nine
// only, is the window's action for it); a double-click also runs `activate` when Up Next then differs
// from On Air; the tile's menu replaces, moves or deletes the card. Everything the view changes
// goes through the stage and the library; a card still being imported shows after the saved ones,
// and its menu cancels the import; the view keeps no state but the tile width, which is
// the persisted setting "cardTileWidth" (read through tamberlo::Settings, so `-cardTileWidth 200`
// on the command line holds for that run; every change is written back).
//
// Main thread only. The stage and the library must outlive the view.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace tamberlo::library {
class CardLibrary;
class ThumbnailCache;
}  // namespace tamberlo::library

namespace tamberlo::stage {
class Stage;
}

namespace tamberlo::shell {

class CardGridModel;
class CardGridView;
class CardListModel;

class LibraryView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double tileWidth READ tileWidth WRITE setTileWidth NOTIFY tileWidthChanged)

 public:
  static constexpr double kDefaultTileWidth = 140.0;
  static constexpr double kMinTileWidth = 90.0;
  static constexpr double kMaxTileWidth = 220.0;
  static constexpr int kSpacing = 6;

  // The header's button is the face of `saveUpNext`. `activateHelp` ends every tile's tooltip;
  // `activate` runs on a double-click that leaves Up Next different from On Air (the window gives
  // "double-click to fade on air" and its Fade action).
  LibraryView(stage::Stage& stage, library::CardLibrary& library, QAction* saveUpNext, QString activateHelp,
              std::function<void()> activate, QWidget* parent = nullptr);
  ~LibraryView() override;

  // In points, 90 to 220. Setting it resizes the tiles, moves the slider and stores the setting.
  double tileWidth() const { return tileWidth_; }
  void setTileWidth(double width);

  // The pieces, for the window's focus chain, tests and benchmarks.
  CardGridView& grid() const { return *grid_; }
  QSlider* tileSizeSlider() const { return slider_; }
  QLineEdit* filterField() const { return filter_; }
  QPushButton* saveButton() const { return save_; }
  library::ThumbnailCache& thumbnails() const { return *thumbnails_; }
  CardListModel& model() const { return *model_; }
  CardGridModel& gridModel() const { return *gridModel_; }

 signals:
  void tileWidthChanged(double width);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QLayout* makeHeader(QAction* saveUpNext);
  void loadCard(int row);
  void loadCamera();
  void activateCard(int row);
  void showTileMenu(int row, const QPoint& globalPos);
  void showPendingMenu(int row, const QPoint& globalPos);
  void cardsChanged();
  void showCounts();
  void updateLook();

  stage::Stage& stage_;
  library::CardLibrary& library_;
  const std::function<void()> activate_;
  QAction* saveUpNext_;
  double tileWidth_;

  std::unique_ptr<library::ThumbnailCache> thumbnails_;
  std::unique_ptr<CardListModel> model_;
  std::unique_ptr<CardGridModel> gridModel_;
  QLabel* title_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* smallGridIcon_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* largeGridIcon_ = nullptr;
  QPushButton* save_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QLabel* empty_ = nullptr;
  QString emptyText_;
  CardGridView* grid_ = nullptr;
  qsizetype knownCount_ = 0;  // cards at the last change, to tell a new card
};

}  // namespace tamberlo::shell
