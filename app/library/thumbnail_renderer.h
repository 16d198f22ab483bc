// Card thumbnails for the saved-cards grid, drawn on a worker thread: the card as the camera
// shows it (the frame renderer's drawCard), reduced to the pixel size of the tile that shows it,
// with the tile's rounded corners already cut, so painting a tile is a plain copy.
//
// Threads: any thread once a QGuiApplication exists; keeps no state. The picture file is read
// here rather than through the library, whose caches belong to the main thread.
// Memory: the picture is decoded no larger than the canvas it is drawn into (twice the tile's
// pixel width, at most 1280 × 720), so a 4K photo never costs more than a frame while it renders.
// Failures: a missing or undecodable picture draws the card without it (caption only), as the
// stage draws such a card; the result is null only for an empty size or when memory runs out.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace tamberlo::library {

// The corner radius of a tile, in logical pixels.
inline constexpr double kTileCornerRadius = 6.0;

// `imagePath` empty: a card without a picture. `pixelSize` is the tile's size in device pixels;
// `devicePixelRatio` is set on the result so that it paints at the tile's logical size.
QImage renderTileThumbnail(const QString& imagePath, const QString& caption, QSize pixelSize,
                           qreal devicePixelRatio);

}  // namespace tamberlo::library
