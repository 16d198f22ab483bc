// The frame renderer: cards into frames, cross-fades, and frames as pictures. (The grid's small
// pictures of cards are drawn with the same drawCard in app/library/thumbnail_renderer.)
//
// A card is drawn in a logical canvas of 1280 × 720 units, origin at the bottom-left corner, x to
// the right and y upwards; a frame of another width gets the same drawing scaled by width ÷ 1280.
// Frames are drawn in place: QPainter paints straight into the frame's shared memory (a QImage of
// Format_ARGB32_Premultiplied over it, which on little-endian is BGRA premultiplied byte for byte),
// so the buffer that leaves here is the one the camera and its clients read.
//
// Memory: every new frame comes from media::PixelBufferPool::shared() and is written only here,
// before it is returned; the caller owns the returned reference.
// Threads: no state is kept. Cards and thumbnails are rendered on the main thread; blendImages,
// previewImageFromFrame and stillImageFromFrame may run on any thread.
// Failures: an absent result (nullptr or a null QImage), nothing logged.
#pragma once

#include <QImage>
#include <QString>
#include <QTransform>

#include "platform/media/frame.h"
#include "shared/camera_identity.h"

class QPainter;

namespace tamberlo::render {

struct KeepOut;

// Size of the logical canvas every card is drawn in: one unit per pixel of the camera's frame.
inline constexpr double kCanvasWidth = camera::kFrameWidth;
inline constexpr double kCanvasHeight = camera::kFrameHeight;

// The painter transform of a frame of width × height pixels that makes the 1280 × 720 canvas of
// drawCard: y flipped upwards from the bottom-left corner, scaled by width ÷ 1280.
QTransform cardCanvasTransform(double width, double height);

// A new frame of width × height pixels (truncated to integers) showing the card. `image` null means
// "no image" (a text card). Returns nullptr for a size that is not finite or not at least 1 × 1,
// or when no buffer can be had.
// `keepOut`: rows the caption of a text card keeps clear of (see drawCaption).
media::Frame renderCardFrame(const QImage& image, const QString& caption, double width, double height,
                             const KeepOut* keepOut = nullptr);

// Draws the card into the 1280 × 720 logical canvas of `context`, which must be set up as
// renderCardFrame does (y flipped upwards, scaled by width ÷ 1280). Leaves the painter's state
// as it found it.
void drawCard(const QImage& image, const QString& caption, QPainter& context, const KeepOut* keepOut = nullptr);

// A new frame showing `to` over `from` at opacity `mix` (clamped to [0, 1]; NaN counts as 0): each
// pixel is within 1 of to × mix + from × (1 − mix). Both pictures are stretched over the whole
// frame and treated as opaque. Returns nullptr for a null picture, a bad size or no buffer.
media::Frame blendImages(const QImage& from, const QImage& to, double width, double height, double mix);

// The frame as a displayable picture at its pixel size, without copying a pixel. The picture holds
// a reference to the frame and a read-only lock on it for as long as it (or any copy) lives;
// writing to the picture detaches it into a copy. Null for a null frame or a non-BGRA frame.
QImage previewImageFromFrame(const media::Frame& frame);

// An independent still picture of the frame (a copy, so it holds no pool buffer); null on failure.
QImage stillImageFromFrame(const media::Frame& frame);

}  // namespace tamberlo::render
