// One tile of the grid as CardTileDelegate draws it: the thumbnail with rounded corners (a black
// box while it has none), the On Air / Up Next frame drawn inside the edge, the number badge of
// the first nine cards at the top left and the "Loop" badge of loop cards at the bottom right.
//
// A value built from a row's roles for each paint; painting it allocates nothing that lasts
// beyond the call except the white loop icon, rendered once per size. Main thread only.
#pragma once

#include <QFont>
#include <QtGlobal>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

#include "app/shell/card_list_model.h"  // TileFrame

class QFontMetricsF;
class QPainter;
class QPalette;

namespace tamberlo::shell {

struct CardTile {
  // Below this width the loop badge shows its icon alone; from it on, "Loop" and the icon.
  static constexpr double kLoopTitleMinWidth = 130.0;
  static constexpr double kFrameWidth = 3.0;
  static constexpr double kBadgeInset = 5.0;
  static constexpr double kBadgePaddingX = 6.0;
  static constexpr double kBadgePaddingY = 2.0;
  static constexpr double kProgressHeight = 5.0;
  static constexpr const char* kWaitingTitle = QT_TRANSLATE_NOOP("tamberlo::shell::CardTile", "Waiting");
  static constexpr const char* kLoopTitle = QT_TRANSLATE_NOOP("tamberlo::shell::CardTile", "Loop");
  static constexpr const char* kLoopToolTip =
      QT_TRANSLATE_NOOP("tamberlo::shell::CardTile", "A recorded loop: plays over and over on the virtual camera");

  int number = 0;                   // the number badge, 1 to 9; 0 for none
  QRectF rect;                      // the tile in logical pixels: tileWidth × tileWidth × 9/16
  TileFrame frame = TileFrame::none;
  bool isLoop = false;              // the content has a `videoFile`
  QImage thumbnail;                 // null: a black box
  bool pressed = false;             // the mouse is down on it
  bool focused = false;             // the keyboard's current tile
  // A card still being imported: its file's name and a progress bar stand in for the picture.
  bool pending = false;
  QString title;                    // the file's name
  std::optional<double> progress;   // 0 to 1; absent while it waits its turn

  static bool loopBadgeShowsTitle(double tileWidth) { return tileWidth >= kLoopTitleMinWidth; }
  // The small bold caption font of both badges.
  static QFont badgeFont();

  // Empty when the tile has no such badge.
  QRectF numberBadgeRect() const;
  QRectF loopBadgeRect() const;

  void paint(QPainter& painter, const QPalette& palette) const;
  // The progress bar of a pending tile along its bottom edge.
  QRectF progressTrackRect() const;

  // The camera tile's picture at `logicalSize` for pixel ratio `dpr`, corners cut like a
  // thumbnail's: the camera symbol and the word "Camera" on the cards' dark background. Made once
  // per size and ratio.
  static QImage cameraPicture(const QSize& logicalSize, qreal dpr);

 private:
  void paintPending(QPainter& painter, const QFontMetricsF& metrics) const;
};

}  // namespace tamberlo::shell
