// The live camera in a corner over a card ("Me in the corner"): where it sits, and drawing it.
//
// The inset is a 16:9 window on the camera picture (cropped from its centre when the camera is
// not 16:9), a quarter, a third or two fifths of the frame's width, with rounded corners and a
// thin light border, kept a margin away from the frame's edges and above a caption band.
//
// Threads: no shared state. InsetPainter keeps the shape it last drew (its mask and border) and
// belongs to one thread at a time; the stage uses its painters on the main thread.
// Failures: an absent frame (nullptr), nothing logged.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

#include "platform/media/frame.h"

namespace tamberlo::render {

enum class InsetCorner { topLeft, topRight, bottomLeft, bottomRight };
enum class InsetSize { small, medium, large };

struct CameraInset {
  InsetCorner corner = InsetCorner::bottomRight;
  InsetSize size = InsetSize::medium;
  friend bool operator==(const CameraInset&, const CameraInset&) = default;
};

inline constexpr InsetCorner kInsetCorners[] = {InsetCorner::topLeft, InsetCorner::topRight, InsetCorner::bottomLeft,
                                                InsetCorner::bottomRight};
inline constexpr InsetSize kInsetSizes[] = {InsetSize::small, InsetSize::medium, InsetSize::large};

// The names settings, remote control and the command line use: "top-left" … "bottom-right",
// "small", "medium", "large".
QString insetCornerName(InsetCorner corner);
QString insetSizeName(InsetSize size);
std::optional<InsetCorner> insetCornerNamed(const QString& name);
std::optional<InsetSize> insetSizeNamed(const QString& name);

// The inset's width as a share of the frame's width.
double insetWidthShare(InsetSize size);

// Where the inset sits in a frame of `frame` pixels whose bottom `clearBottom` rows (a caption
// band) it must leave free. Never outside the frame's margin; a band too tall to sit above puts
// a bottom inset as high as the margin allows.
QRect insetRect(const CameraInset& inset, const QSize& frame, int clearBottom = 0);

// Draws camera pictures into insets of one shape; remakes the shape when the size changes.
class InsetPainter {
 public:
  // Draws `camera` (any size) into `rect` of `canvas` (Format_ARGB32_Premultiplied), mirrored
  // left to right when asked. A null camera picture draws nothing.
  void draw(QImage& canvas, const QRect& rect, const QImage& camera, bool mirrored);

 private:
  void makeShape(const QSize& size);

  QSize shapeSize_;
  QImage mask_;    // the rounded rectangle's coverage, white on transparent
  QImage border_;  // the light border with its faint dark outer edge
  QImage scratch_;
};

// `source` at half its width and height, each pixel the mean of four: with the bilinear step of
// drawing after it, a picture three times the inset's size shrinks without the shimmer of
// sampling every third pixel. Null for a picture that is not 32-bit.
QImage halvedPicture(const QImage& source);
// What insets draw a camera frame from: the frame halved, made once per camera picture and
// shared by the output and both previews.
QImage insetPicture(const media::Frame& picture);

// A new frame: `base` with `camera` (a camera picture, or insetPicture of one) in the inset,
// never mirrored. Null on failure (the caller then shows `base` alone).
media::Frame composeInset(const media::Frame& base, const QImage& camera, const QRect& rect, InsetPainter& painter);

}  // namespace tamberlo::render
