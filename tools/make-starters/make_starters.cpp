// Draws the nine starter pictures of a new library: 1280 × 720 JPEG files.
//
//   make-starters <output folder>
//
// The six bear pictures say what they are for in the picture itself, since their cards have no
// caption; the coffee, desk and lake pictures are quiet scenes without words, because their
// cards carry a caption in a dark band along the bottom edge (so nothing important sits there).
// Everything is drawn with QPainter from code, so the pictures can be remade and changed here.
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTextStream>

#include <cmath>
#include <functional>

namespace {

// Paints nine fixed scenes and saves each as a JPEG. main() walks a table of file names and scene
// functions, and write() hands each scene a new image with its painter. A scene paints from back
// to front, so the order of calls decides what covers what. Pen and brush stay set from one call
// to the next, while moves, turns, clips and opacity are kept between save() and restore().
// drawBear() works out the hands from a BearPose and passes them to the pose's callbacks, which
// draw the props. Random details use fixed seeds, so they repeat on each run.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kJpegQuality = 92;

// ---------------------------------------------------------------------------------------------
// Small drawing helpers

QFont font(double pixelSize, QFont::Weight weight = QFont::Bold) {
  QFont f;
  // The families are tried in order, so DejaVu Sans steps in where Inter is not installed. Text
  // widths then change, which is why centred text and tags are measured instead of placed by fixed
  // numbers.
  f.setFamilies({QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")});
  // Pixels rather than points keep the text in proportion to the 1280 × 720 picture, whatever
  // resolution the platform reports. A fraction is cut off.
  f.setPixelSize(static_cast<int>(pixelSize));
  f.setWeight(weight);
  return f;
}

// The gradient is tied to the rectangle's own corners, so both end colours are reached exactly at
// its edges wherever it lies.
void fillVertical(QPainter& p, const QRectF& rect, const QColor& top, const QColor& bottom) {
  QLinearGradient g(rect.topLeft(), rect.bottomLeft());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(rect, g);
}

// Draws a circle of radius rx and squashes it to the height ry, because a radial gradient is round
// by itself. With 150 and 26 the vertical factor is about 0.17. `rx` must not be zero, since it is
// the divisor.
void softShadow(QPainter& p, const QPointF& center, double rx, double ry, double alpha = 0.28) {
  QRadialGradient g(center, rx);
  g.setColorAt(0, QColor(0, 0, 0, static_cast<int>(255 * alpha)));
  g.setColorAt(1, QColor(0, 0, 0, 0));
  p.save();
  // Moving to the centre, scaling and moving back keeps the centre in place; scaling alone would
  // also pull the shadow towards the top of the picture.
  p.translate(center);
  p.scale(1.0, ry / rx);
  p.translate(-center);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(center, rx, rx);
  p.restore();
}

// Text with its top-left corner at `origin`, with a faint shadow so it reads on any colour.
void drawTitle(QPainter& p, const QString& text, const QPointF& origin, const QFont& f, const QColor& color,
               bool shadow = true) {
  p.setFont(f);
  const QFontMetricsF metrics(f);
  // drawText() takes the baseline, so the font's ascent is added to turn the given top edge into
  // one.
  const QPointF baseline(origin.x(), origin.y() + metrics.ascent());
  // The shadow goes first, four pixels lower, so the coloured text covers all but its lower rim.
  if (shadow) {
    p.setPen(QColor(0, 0, 0, 60));
    p.drawText(baseline + QPointF(0, 4), text);
  }
  p.setPen(color);
  p.drawText(baseline, text);
}

double textWidth(const QString& text, const QFont& f) { return QFontMetricsF(f).horizontalAdvance(text); }

// Leaves its pen and brush set in the painter. Callers that go on drawing shapes without an
// outline rely on the default NoPen staying in force.
void roundedRect(QPainter& p, const QRectF& r, double radius, const QBrush& brush, const QPen& pen = Qt::NoPen) {
  p.setPen(pen);
  p.setBrush(brush);
  p.drawRoundedRect(r, radius, radius);
}

// A pill-shaped label: the small tag above a big title.
void drawTag(QPainter& p, const QString& text, const QPointF& origin, const QColor& fill, const QColor& ink) {
  const QFont f = font(26, QFont::DemiBold);
  // The tag grows with its text, with 22 pixels of room on each side. A corner radius of 23 is
  // half the height of 46, which makes the ends half circles.
  const double w = textWidth(text, f) + 44;
  roundedRect(p, QRectF(origin, QSizeF(w, 46)), 23, fill);
  p.setFont(f);
  p.setPen(ink);
  p.drawText(QRectF(origin, QSizeF(w, 46)), Qt::AlignCenter, text);
}

// ---------------------------------------------------------------------------------------------
// The bear

struct BearColors {
  QColor fur{139, 94, 60};
  QColor furDark{112, 73, 45};
  QColor light{226, 190, 150};
  QColor ink{52, 36, 28};
  // The fourth number is the opacity: at 110 of 255 the fur shows through the cheeks.
  QColor blush{236, 128, 120, 110};
};

// Selects the mouth. Focused shares the mouth of Smile and adds slanted brows.
enum class Face { Smile, Grin, Oops, Focused };

// What drawBear() needs to know about one bear. Left and right are as seen in the picture, with
// left at negative x. The default is a standing, smiling bear with empty hands; callbacks that are
// not set are skipped.
struct BearPose {
  double leftArm = 20;   // degrees from hanging straight down, outwards positive
  double rightArm = 20;
  // Unlike the arms, both legs count positive towards the right of the picture, so a stride needs
  // opposite signs: -30 and 35 spread the feet apart.
  double leftLeg = 0;
  double rightLeg = 0;
  double tilt = 0;       // whole-body lean in degrees
  Face face = Face::Smile;
  bool eyesClosed = false;
  // Things held or worn, drawn in the bear's coordinates (feet at the origin, 1 unit = 1 px at
  // scale 1). Hands are reported so props can be placed in them.
  std::function<void(QPainter&, QPointF leftHand, QPointF rightHand)> inFront;
  std::function<void(QPainter&)> onHead;
};

// Outward unit vector of an arm at `degrees`: 0 hangs down, 90 points sideways, 180 straight up.
QPointF armDirection(double degrees, bool right) {
  // The y axis points down, so the plain cosine makes 0 hang down as (0, 1). For the right arm 90
  // gives (1, 0) and 150 gives about (0.5, -0.87), up and outwards.
  const double a = degrees * M_PI / 180.0;
  return QPointF((right ? 1 : -1) * std::sin(a), std::cos(a));
}

void drawLimb(QPainter& p, const QPointF& from, const QPointF& dir, double length, double thickness,
              const QColor& color, const QColor& padColor) {
  // `dir` must have length 1 for `length` to be in pixels. The round cap reaches half the
  // thickness beyond this point, so the paw is centred on the end of the line.
  const QPointF to = from + dir * length;
  QPen pen(color, thickness, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.drawLine(from, to);
  p.setPen(Qt::NoPen);
  p.setBrush(padColor);
  p.drawEllipse(to, thickness * 0.28, thickness * 0.28);
}

// Feet at `feet`, about 400 px tall at scale 1.
void drawBear(QPainter& p, const QPointF& feet, double scale, const BearPose& pose) {
  const BearColors c;
  // Painted before the painter is moved and tilted, so the shadow stays flat on the ground when
  // the bear leans. That is why the scale is multiplied in by hand here.
  softShadow(p, feet + QPointF(0, 4 * scale), 150 * scale, 26 * scale, 0.30);
  p.save();
  // The calls act on a point in reverse order: it is turned about the feet, then scaled, then
  // moved to its place. A positive tilt leans the bear to the right.
  p.translate(feet);
  p.scale(scale, scale);
  p.rotate(pose.tilt);
  p.setRenderHint(QPainter::Antialiasing);

  // Legs and feet.
  for (int side : {-1, 1}) {
    const double angle = (side < 0 ? pose.leftLeg : pose.rightLeg) * M_PI / 180.0;
    const QPointF hip(side * 48, -95);
    // A straight leg puts this point at y = -95 + 80 = -15, and the foot drawn around it reaches
    // from -37 to 7, just over the ground line. At -30 degrees it lies 40 to the left and about 11
    // higher.
    const QPointF foot = hip + QPointF(std::sin(angle) * 80, std::cos(angle) * 80);
    p.setPen(QPen(c.furDark, 58, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(hip, foot);
    p.setPen(Qt::NoPen);
    p.setBrush(c.fur);
    p.drawEllipse(QRectF(foot.x() - 42 + side * 6, foot.y() - 22, 84, 44));
    p.setBrush(c.light);
    p.drawEllipse(QRectF(foot.x() - 20 + side * 8, foot.y() - 12, 40, 26));
  }

  // Body and belly.
  p.setPen(Qt::NoPen);
  // The bright centre sits up and to the left of the middle, as on the head below, so both look
  // lit from the same side.
  QRadialGradient body(QPointF(-30, -190), 190);
  body.setColorAt(0, c.fur.lighter(112));
  body.setColorAt(1, c.furDark);
  p.setBrush(body);
  // Painted over the legs to hide their round upper ends at the hips; the arms come later and lie
  // on top of the body.
  p.drawEllipse(QRectF(-105, -265, 210, 215));
  p.setBrush(c.light);
  p.drawEllipse(QRectF(-62, -215, 124, 150));

  // Arms.
  const QPointF leftShoulder(-78, -215), rightShoulder(78, -215);
  const QPointF leftDir = armDirection(pose.leftArm, false), rightDir = armDirection(pose.rightArm, true);
  drawLimb(p, leftShoulder, leftDir, 105, 50, c.fur, c.light);
  drawLimb(p, rightShoulder, rightDir, 105, 50, c.fur, c.light);
  // The length 105 must match the one given to drawLimb(), or props would float away from the
  // paws.
  const QPointF leftHand = leftShoulder + leftDir * 105, rightHand = rightShoulder + rightDir * 105;

  // Head.
  const QPointF head(0, -320);
  // The ears come before the head, which covers their lower inner parts.
  for (int side : {-1, 1}) {
    p.setBrush(c.fur);
    p.drawEllipse(head + QPointF(side * 72, -72), 38, 38);
    p.setBrush(c.light);
    p.drawEllipse(head + QPointF(side * 72, -72), 21, 21);
  }
  QRadialGradient headFill(head + QPointF(-30, -40), 150);
  headFill.setColorAt(0, c.fur.lighter(118));
  headFill.setColorAt(1, c.fur.darker(104));
  p.setBrush(headFill);
  p.drawEllipse(head, 104, 96);
  p.setBrush(c.light);
  p.drawEllipse(QRectF(head.x() - 50, head.y() + 2, 100, 72));
  p.setBrush(c.blush);
  p.drawEllipse(head + QPointF(-66, 26), 18, 11);
  p.drawEllipse(head + QPointF(66, 26), 18, 11);

  // Eyes.
  for (int side : {-1, 1}) {
    const QPointF eye = head + QPointF(side * 38, -18);
    if (pose.eyesClosed) {
      p.setPen(QPen(c.ink, 6, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Angles are in sixteenths of a degree, counted anticlockwise from three o'clock. Running
      // from 20 to 160 draws the upper arch, so the closed eyes look content.
      p.drawArc(QRectF(eye.x() - 13, eye.y() - 10, 26, 20), 20 * 16, 140 * 16);
      p.setPen(Qt::NoPen);
    } else {
      p.setBrush(c.ink);
      p.drawEllipse(eye, 11, 13);
      p.setBrush(Qt::white);
      // The glint has the same offset in both eyes instead of a mirrored one, so it fits a single
      // light.
      p.drawEllipse(eye + QPointF(-3.5, -4.5), 4, 4);
    }
    if (pose.face == Face::Focused) {
      p.setPen(QPen(c.ink, 5, Qt::SolidLine, Qt::RoundCap));
      // `side` mirrors the slant: the outer end of each brow is at -29 and the inner end at -23,
      // so both fall towards the nose.
      p.drawLine(eye + QPointF(-14, -26 + side * 3), eye + QPointF(14, -26 - side * 3));
      p.setPen(Qt::NoPen);
    }
  }

  // Nose and mouth.
  QPainterPath nose;
  nose.moveTo(head + QPointF(-17, 14));
  nose.cubicTo(head + QPointF(-17, 4), head + QPointF(17, 4), head + QPointF(17, 14));
  nose.cubicTo(head + QPointF(17, 24), head + QPointF(4, 32), head + QPointF(0, 32));
  nose.cubicTo(head + QPointF(-4, 32), head + QPointF(-17, 24), head + QPointF(-17, 14));
  p.setBrush(c.ink);
  p.drawPath(nose);
  p.setBrush(QColor(255, 255, 255, 120));
  p.drawEllipse(head + QPointF(-6, 11), 5, 3);
  p.setPen(QPen(c.ink, 5, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawLine(head + QPointF(0, 32), head + QPointF(0, 42));
  switch (pose.face) {
    case Face::Smile:
    case Face::Focused:
      // Each half ellipse starts at 180 degrees and sweeps through the bottom. The two meet on the
      // centre line, where the short stroke from the nose crosses them.
      p.drawArc(QRectF(head.x() - 22, head.y() + 24, 22, 26), 180 * 16, 180 * 16);
      p.drawArc(QRectF(head.x(), head.y() + 24, 22, 26), 180 * 16, 180 * 16);
      break;
    case Face::Grin: {
      QPainterPath mouth;
      mouth.moveTo(head + QPointF(-26, 42));
      mouth.cubicTo(head + QPointF(-20, 70), head + QPointF(20, 70), head + QPointF(26, 42));
      mouth.closeSubpath();
      p.setBrush(QColor(150, 60, 60));
      p.drawPath(mouth);
      // The outline is switched off only now, so the mouth has an ink edge and the tongue has
      // none.
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(235, 120, 120));
      p.drawEllipse(head + QPointF(0, 56), 10, 5);
      break;
    }
    case Face::Oops:
      p.setBrush(QColor(150, 60, 60));
      p.drawEllipse(head + QPointF(0, 54), 10, 12);
      break;
  }
  p.setPen(Qt::NoPen);

  // Both callbacks run before restore(), so props lean and scale with the bear. The hat comes
  // first, which lets a held tool pass in front of it.
  if (pose.onHead) pose.onHead(p);
  if (pose.inFront) pose.inFront(p, leftHand, rightHand);
  p.restore();
}

// ---------------------------------------------------------------------------------------------
// Props, in the bear's coordinates

void drawMug(QPainter& p, const QPointF& at, const QColor& color, bool steam) {
  // `at` is a point inside the cup, which reaches 34 to each side, 44 up and 34 down. To stand a
  // mug on a surface, place `at` 34 above it.
  const QRectF cup(at.x() - 34, at.y() - 44, 68, 78);
  p.setPen(QPen(color.darker(130), 10));
  p.setBrush(Qt::NoBrush);
  // The handle is painted before the cup, which hides the part of the ring that lies inside it and
  // leaves 24 pixels showing.
  p.drawEllipse(QRectF(cup.right() - 12, cup.top() + 16, 36, 38));
  roundedRect(p, cup, 12, color);
  // roundedRect() has just switched the outline off, so the band is drawn without one.
  p.setBrush(color.lighter(125));
  p.drawRect(QRectF(cup.left() + 8, cup.top() + 30, cup.width() - 16, 12));
  if (steam) {
    p.setPen(QPen(QColor(255, 255, 255, 170), 7, Qt::SolidLine, Qt::RoundCap));
    for (int i = -1; i <= 1; ++i) {
      QPainterPath s;
      const double x = at.x() + i * 18;
      s.moveTo(x, cup.top() - 12);
      s.cubicTo(x - 14, cup.top() - 34, x + 14, cup.top() - 50, x, cup.top() - 72);
      p.drawPath(s);
    }
  }
}

void drawHardHat(QPainter& p) {
  // The same head centre as in drawBear(); the two must be changed together or the hat no longer
  // sits on the head.
  const QPointF head(0, -320);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(247, 190, 40));
  QPainterPath dome;
  dome.moveTo(head + QPointF(-98, -50));
  // A cubic curve does not reach its control points: with ends at -50 and controls at -150 the
  // dome tops out at -125. The ridge below starts at -140 and so stands out above it.
  dome.cubicTo(head + QPointF(-96, -150), head + QPointF(96, -150), head + QPointF(98, -50));
  dome.closeSubpath();
  p.drawPath(dome);
  // The brim covers the dome's straight lower edge at -50, and the ridge painted last overlaps the
  // brim by 6 pixels.
  roundedRect(p, QRectF(head.x() - 122, head.y() - 62, 244, 24), 12, QColor(232, 170, 20));
  p.setBrush(QColor(255, 214, 90));
  p.drawRoundedRect(QRectF(head.x() - 12, head.y() - 140, 24, 84), 10, 10);
}

void drawWrench(QPainter& p, const QPointF& hand, double angle) {
  p.save();
  // The hand becomes the origin, so the wrench turns about the grip. Its handle runs from 150
  // above the hand to 20 below, and a positive angle tips the head to the right.
  p.translate(hand);
  p.rotate(angle);
  const QColor steel(176, 188, 200), edge(120, 132, 146);
  roundedRect(p, QRectF(-11, -150, 22, 170), 10, steel, QPen(edge, 3));
  QPainterPath jaw;
  jaw.addEllipse(QPointF(0, -160), 34, 34);
  QPainterPath cut;
  // The slot begins inside the round head and ends beyond its top at -194, so cutting it out opens
  // the jaw upwards.
  cut.addRect(QRectF(-13, -205, 26, 50));
  p.setPen(QPen(edge, 3));
  p.setBrush(steel);
  p.drawPath(jaw.subtracted(cut));
  p.restore();
}

void drawGear(QPainter& p, const QPointF& center, double radius, int teeth, const QColor& color, double turn) {
  QPainterPath gear;
  // Each tooth takes four points, two on the outer radius and two at 0.82 of it. Twelve teeth give
  // 48 points, 7.5 degrees apart, and the lines between the two radii form the flanks.
  const int points = teeth * 4;
  for (int i = 0; i < points; ++i) {
    // The cast avoids an integer division, which would give 0 for each point. `turn` is in radians
    // and is added to each angle alike.
    const double a = (i / static_cast<double>(points)) * 2 * M_PI + turn;
    const double r = (i % 4 < 2) ? radius : radius * 0.82;
    const QPointF pt = center + QPointF(std::cos(a) * r, std::sin(a) * r);
    if (i == 0) gear.moveTo(pt); else gear.lineTo(pt);
  }
  gear.closeSubpath();
  QPainterPath hole;
  hole.addEllipse(center, radius * 0.32, radius * 0.32);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  // The hole is cut out of the shape instead of being painted over, so whatever lies behind the
  // gear shows through it.
  p.drawPath(gear.subtracted(hole));
}

// All measures are fractions of `r`, so the clock scales as a whole. Both turns are radians
// clockwise from twelve and are independent of each other: the minute hand does not follow from
// the hour hand.
void drawClock(QPainter& p, const QPointF& center, double r, double hourTurn, double minuteTurn) {
  // Bells and legs of an alarm clock.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(214, 69, 65));
  p.drawEllipse(center + QPointF(-r * 0.72, -r * 0.88), r * 0.34, r * 0.34);
  p.drawEllipse(center + QPointF(r * 0.72, -r * 0.88), r * 0.34, r * 0.34);
  p.setPen(QPen(QColor(214, 69, 65), r * 0.12, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(center + QPointF(-r * 0.5, r * 0.8), center + QPointF(-r * 0.75, r * 1.1));
  p.drawLine(center + QPointF(r * 0.5, r * 0.8), center + QPointF(r * 0.75, r * 1.1));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(214, 69, 65));
  // The case covers the inner parts of the bells and legs, which are painted before it.
  p.drawEllipse(center, r, r);
  p.setBrush(QColor(255, 250, 240));
  p.drawEllipse(center, r * 0.8, r * 0.8);
  p.setPen(QPen(QColor(60, 60, 70), r * 0.05, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 12; ++i) {
    const double a = i * M_PI / 6;
    // Twelve marks, 30 degrees apart, between 0.66 and 0.74 of the radius, which keeps them within
    // the pale face that ends at 0.8. For a radius of 70 that is 46 to 52 pixels from the centre.
    p.drawLine(center + QPointF(std::cos(a), std::sin(a)) * r * 0.66, center + QPointF(std::cos(a), std::sin(a)) * r * 0.74);
  }
  p.setPen(QPen(QColor(40, 40, 50), r * 0.09, Qt::SolidLine, Qt::RoundCap));
  // The sine for x and the negated cosine for y make a turn of 0 point up and larger turns go
  // clockwise.
  p.drawLine(center, center + QPointF(std::sin(hourTurn), -std::cos(hourTurn)) * r * 0.4);
  p.setPen(QPen(QColor(40, 40, 50), r * 0.06, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(center, center + QPointF(std::sin(minuteTurn), -std::cos(minuteTurn)) * r * 0.62);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(214, 69, 65));
  p.drawEllipse(center, r * 0.08, r * 0.08);
}

// ---------------------------------------------------------------------------------------------
// Backgrounds

void drawSpeckles(QPainter& p, const QColor& color, int count, quint32 seed) {
  // A generator started from the same seed gives the same numbers, so a picture made again has its
  // speckles in the same places.
  QRandomGenerator random(seed);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  for (int i = 0; i < count; ++i) {
    // x is drawn before y and the radius after both. Adding or reordering a draw would shift all
    // the speckles that follow.
    const double x = random.bounded(kWidth), y = random.bounded(kHeight);
    const double r = 2 + random.bounded(6.0);
    p.drawEllipse(QPointF(x, y), r, r);
  }
}

// A soft blob of light, to keep flat backgrounds from looking flat.
void drawGlow(QPainter& p, const QPointF& center, double radius, const QColor& color) {
  QRadialGradient g(center, radius);
  g.setColorAt(0, color);
  // The outer stop is the same colour at zero opacity, reached exactly at the ellipse's edge, so
  // the glow has no visible rim.
  QColor clear = color;
  clear.setAlpha(0);
  g.setColorAt(1, clear);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(center, radius, radius);
}

// Fills down to the bottom of the picture and covers what is already there, so things standing on
// the floor must be painted after it.
void drawFloor(QPainter& p, double top, const QColor& color) {
  fillVertical(p, QRectF(0, top, kWidth, kHeight - top), color, color.darker(112));
}

// ---------------------------------------------------------------------------------------------
// The nine pictures

void drawConferenceRoom(QPainter& p) {
  fillVertical(p, QRectF(0, 0, kWidth, kHeight), QColor(214, 224, 232), QColor(190, 202, 214));
  // Window wall on the left with a city at dusk.
  const QRectF window(60, 70, 360, 360);
  fillVertical(p, window, QColor(118, 168, 222), QColor(247, 196, 150));
  p.setPen(Qt::NoPen);
  QRandomGenerator random(7);
  for (int i = 0; i < 9; ++i) {
    // Widths run from 30 to 59 and heights from 80 to 249, so at least 110 of the 360 pixels of
    // sky stay free. Buildings are 42 apart, so the wider ones overlap their neighbour.
    const double w = 30 + random.bounded(30), h = 80 + random.bounded(170);
    const double x = window.left() + i * 42 - 10;
    p.setBrush(QColor(70 + i * 4, 86 + i * 3, 120));
    p.drawRect(QRectF(x, window.bottom() - h, w, h));
    p.setBrush(QColor(255, 226, 150, 200));
    for (double wy = window.bottom() - h + 14; wy < window.bottom() - 10; wy += 26) {
      if (random.bounded(3) != 0) p.drawRect(QRectF(x + 8, wy, 8, 10));
      // The random number is drawn before the width is tested, so a narrow building uses up as
      // many numbers as a wide one. The second column ends 32 pixels in, hence the minimum width.
      if (random.bounded(3) != 0 && w > 40) p.drawRect(QRectF(x + 24, wy, 8, 10));
    }
  }
  // The frame follows the skyline and covers its lower edge. Without NoBrush the rectangle would
  // be filled and hide the view.
  p.setPen(QPen(QColor(245, 247, 250), 14));
  p.setBrush(Qt::NoBrush);
  p.drawRect(window);
  p.drawLine(QPointF(window.center().x(), window.top()), QPointF(window.center().x(), window.bottom()));
  // Whiteboard.
  const QRectF board(470, 60, 560, 320);
  // The same rectangle grown by 12 on each side makes an even frame behind the board.
  roundedRect(p, board.adjusted(-12, -12, 12, 12), 10, QColor(150, 160, 172));
  roundedRect(p, board, 6, QColor(252, 253, 255));
  roundedRect(p, QRectF(board.left() + 40, board.bottom() + 10, 140, 14), 5, QColor(130, 140, 150));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 60, 60));
  p.drawRoundedRect(QRectF(board.left() + 60, board.bottom() + 2, 36, 12), 4, 4);
  p.setBrush(QColor(40, 90, 200));
  p.drawRoundedRect(QRectF(board.left() + 110, board.bottom() + 2, 36, 12), 4, 4);
  // The message, in marker blue.
  const QFont big = font(86, QFont::ExtraBold);
  const QString line1 = QStringLiteral("Be right");
  const QString line2 = QStringLiteral("back!");
  // Half the measured width is taken from the board's centre, so the line stays centred in
  // whichever font is found.
  drawTitle(p, line1, QPointF(board.center().x() - textWidth(line1, big) / 2, board.top() + 40), big,
            QColor(36, 84, 190), false);
  drawTitle(p, line2, QPointF(board.center().x() - textWidth(line2, big) / 2, board.top() + 150), big,
            QColor(36, 84, 190), false);
  p.setPen(QPen(QColor(220, 70, 60), 8, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  QPainterPath underline;
  underline.moveTo(board.center().x() - 150, board.top() + 268);
  underline.cubicTo(board.center().x() - 40, board.top() + 280, board.center().x() + 60, board.top() + 256,
                    board.center().x() + 160, board.top() + 266);
  p.drawPath(underline);
  // Floor, table and chairs.
  drawFloor(p, 470, QColor(150, 136, 124));
  p.setPen(Qt::NoPen);
  // Chairs go between floor and table. They end at y = 520, where the table's far edge begins.
  for (int i = 0; i < 4; ++i) {
    const double x = 150 + i * 180;
    roundedRect(p, QRectF(x, 400, 110, 120), 26, QColor(58, 66, 84));
  }
  QPainterPath table;
  // The far edge is 860 wide and the near one 960, which gives the table its depth.
  table.moveTo(40, 520);
  table.lineTo(900, 520);
  table.lineTo(960, 600);
  table.lineTo(0, 600);
  table.closeSubpath();
  p.setBrush(QColor(122, 84, 58));
  p.drawPath(table);
  p.setBrush(QColor(96, 64, 44));
  p.drawRect(QRectF(0, 600, 960, 22));
  // A laptop left open and a cup on the table.
  p.setBrush(QColor(60, 64, 72));
  QPainterPath lid;
  lid.moveTo(300, 520);
  lid.lineTo(320, 440);
  lid.lineTo(450, 440);
  lid.lineTo(440, 520);
  lid.closeSubpath();
  p.drawPath(lid);
  p.setBrush(QColor(150, 200, 240));
  QPainterPath screen;
  screen.moveTo(312, 512);
  screen.lineTo(328, 450);
  screen.lineTo(440, 450);
  screen.lineTo(432, 512);
  screen.closeSubpath();
  p.drawPath(screen);
  p.setBrush(QColor(190, 194, 200));
  p.drawRect(QRectF(270, 518, 200, 10));
  drawMug(p, QPointF(640, 530), QColor(240, 240, 240), false);
  // The bear on its way out, waving.
  BearPose pose;
  // At 150 degrees and scale 0.92 the raised hand ends near (1230, 398), still inside the
  // picture's width of 1280. A larger scale or a place further right would push it over the edge.
  pose.rightArm = 150;
  pose.leftArm = 25;
  pose.face = Face::Grin;
  drawBear(p, QPointF(1110, 680), 0.92, pose);
}

void drawQuickBreak(QPainter& p) {
  fillVertical(p, QRectF(0, 0, kWidth, kHeight), QColor(255, 214, 140), QColor(250, 170, 110));
  drawGlow(p, QPointF(980, 300), 480, QColor(255, 240, 200, 170));
  drawSpeckles(p, QColor(255, 255, 255, 40), 60, 11);
  drawTag(p, QStringLiteral("BACK IN A FEW MINUTES"), QPointF(90, 150), QColor(255, 255, 255, 210),
          QColor(196, 96, 40));
  drawTitle(p, QStringLiteral("Quick"), QPointF(84, 220), font(150, QFont::Black), QColor(110, 52, 24));
  drawTitle(p, QStringLiteral("break"), QPointF(84, 380), font(150, QFont::Black), QColor(110, 52, 24));
  BearPose pose;
  pose.leftArm = 18;
  pose.rightArm = 72;
  pose.eyesClosed = true;
  pose.face = Face::Smile;
  // `q` is the bear's own painter, still moved and scaled, so the mug is placed in the bear's
  // coordinates. At 72 degrees the hand is near (178, -183), and the offset puts it inside the
  // outline of the cup.
  pose.inFront = [](QPainter& q, QPointF, QPointF right) { drawMug(q, right + QPointF(14, -20), QColor(60, 140, 200), true); };
  drawBear(p, QPointF(930, 690), 1.15, pose);
}

void drawInterruption(QPainter& p) {
  fillVertical(p, QRectF(0, 0, kWidth, kHeight), QColor(200, 226, 244), QColor(160, 196, 230));
  drawGlow(p, QPointF(330, 360), 420, QColor(255, 255, 255, 140));
  // A door ajar behind the bear: someone needs a moment.
  roundedRect(p, QRectF(120, 120, 260, 560), 8, QColor(140, 100, 70));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 232, 170));
  QPainterPath gap;
  gap.moveTo(380, 120);
  gap.lineTo(430, 140);
  gap.lineTo(430, 670);
  gap.lineTo(380, 680);
  gap.closeSubpath();
  p.drawPath(gap);
  p.setBrush(QColor(122, 86, 60));
  p.drawRoundedRect(QRectF(150, 160, 200, 200), 6, 6);
  p.drawRoundedRect(QRectF(150, 400, 200, 230), 6, 6);
  p.setBrush(QColor(230, 190, 90));
  p.drawEllipse(QPointF(150, 420), 11, 11);
  // The door and its strip of light reach down to 680, so the floor, starting at 660, covers their
  // lower ends.
  drawFloor(p, 660, QColor(120, 140, 170));
  // Knock knock.
  const QFont knock = font(40, QFont::ExtraBold);
  p.save();
  // The corner of the text becomes the origin, so both words share one slant and the second is
  // placed relative to the first. A negative angle turns them anticlockwise.
  p.translate(440, 110);
  p.rotate(-10);
  drawTitle(p, QStringLiteral("knock"), QPointF(0, 0), knock, QColor(90, 60, 40), false);
  drawTitle(p, QStringLiteral("knock!"), QPointF(20, 46), knock, QColor(90, 60, 40), false);
  p.restore();

  BearPose pose;
  pose.rightArm = 145;  // one moment, please
  pose.leftArm = 25;
  pose.face = Face::Oops;
  drawBear(p, QPointF(610, 690), 1.0, pose);

  // The words come after the bear and so stay on top where its raised hand, near x = 748, comes
  // close to the title at 766.
  drawTag(p, QStringLiteral("SORRY, AN INTERRUPTION"), QPointF(770, 200), QColor(255, 255, 255, 220),
          QColor(60, 100, 160));
  drawTitle(p, QStringLiteral("Be right"), QPointF(766, 270), font(110, QFont::Black), QColor(28, 52, 96));
  drawTitle(p, QStringLiteral("back"), QPointF(766, 390), font(110, QFont::Black), QColor(28, 52, 96));
}

void drawFixing(QPainter& p) {
  fillVertical(p, QRectF(0, 0, kWidth, kHeight), QColor(54, 66, 92), QColor(34, 42, 62));
  drawGear(p, QPointF(1130, 130), 120, 12, QColor(255, 255, 255, 22), 0.2);
  drawGear(p, QPointF(1010, 250), 70, 9, QColor(255, 255, 255, 28), 0.5);
  drawGear(p, QPointF(150, 620), 150, 14, QColor(255, 255, 255, 16), 0.1);
  // Hazard stripes along the bottom.
  p.save();
  // Keeps the stripes inside the 40-pixel band. The restore() below must lift the clip again, or
  // the words and the bear would be cut down to that band too.
  p.setClipRect(QRectF(0, 680, kWidth, 40));
  p.fillRect(QRectF(0, 680, kWidth, 40), QColor(247, 190, 40));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(34, 34, 40));
  // Stripes are 40 wide and repeat after 80, which leaves equal yellow gaps. Starting left of the
  // picture lets the pattern enter at the edge without a break.
  for (int x = -60; x < kWidth + 60; x += 80) {
    QPainterPath stripe;
    stripe.moveTo(x, 720);
    stripe.lineTo(x + 40, 680);
    stripe.lineTo(x + 80, 680);
    stripe.lineTo(x + 40, 720);
    stripe.closeSubpath();
    p.drawPath(stripe);
  }
  p.restore();

  drawTag(p, QStringLiteral("BE RIGHT BACK"), QPointF(90, 170), QColor(247, 190, 40), QColor(40, 34, 20));
  drawTitle(p, QStringLiteral("Fixing"), QPointF(84, 240), font(130, QFont::Black), QColor(255, 255, 255));
  drawTitle(p, QStringLiteral("something"), QPointF(84, 380), font(130, QFont::Black), QColor(255, 255, 255));

  BearPose pose;
  pose.rightArm = 130;
  pose.leftArm = 35;
  pose.face = Face::Focused;
  // drawHardHat() takes just a painter, so it fits the callback as it is; it needs no hand
  // position.
  pose.onHead = drawHardHat;
  pose.inFront = [](QPainter& q, QPointF, QPointF right) { drawWrench(q, right, 20); };
  drawBear(p, QPointF(1010, 680), 0.98, pose);
}

void drawRunningLate(QPainter& p) {
  fillVertical(p, QRectF(0, 0, kWidth, kHeight), QColor(255, 196, 196), QColor(246, 150, 140));
  drawGlow(p, QPointF(900, 520), 460, QColor(255, 230, 210, 160));
  // Speed lines behind the bear.
  p.setPen(QPen(QColor(255, 255, 255, 170), 10, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 5; ++i) {
    // Odd lines start 40 and end 30 further right, so the five lines look uneven: 470 to 640, then
    // 510 to 670, in turn.
    const double y = 380 + i * 50;
    p.drawLine(QPointF(470 + (i % 2) * 40, y), QPointF(640 + (i % 2) * 30, y));
  }
  drawTitle(p, QStringLiteral("Running"), QPointF(84, 110), font(130, QFont::Black), QColor(120, 30, 40));
  drawTitle(p, QStringLiteral("late"), QPointF(84, 250), font(130, QFont::Black), QColor(120, 30, 40));
  drawTag(p, QStringLiteral("BE THERE SOON"), QPointF(92, 420), QColor(255, 255, 255, 220), QColor(170, 50, 60));

  drawClock(p, QPointF(1130, 170), 70, 2.4, 0.2);

  BearPose pose;
  // The lean to the right, the spread legs and the uneven arms together make the running pose;
  // both feet are lifted a little above the ground line.
  pose.tilt = 12;
  pose.leftArm = 60;
  pose.rightArm = 120;
  pose.leftLeg = -30;
  pose.rightLeg = 35;
  pose.face = Face::Oops;
  drawBear(p, QPointF(860, 690), 0.98, pose);
}

void drawRecap(QPainter& p) {
  fillVertical(p, QRectF(0, 0, kWidth, kHeight), QColor(206, 236, 214), QColor(160, 210, 180));
  drawGlow(p, QPointF(420, 330), 480, QColor(255, 255, 255, 150));
  // A flip chart with the points of the meeting ticked off.
  const QRectF chart(150, 120, 500, 470);
  p.setPen(QPen(QColor(90, 90, 100), 12, Qt::SolidLine, Qt::RoundCap));
  // The stand's legs come before the sheet, which hides their upper ends.
  p.drawLine(QPointF(chart.left() + 80, chart.bottom()), QPointF(chart.left() + 20, 700));
  p.drawLine(QPointF(chart.right() - 80, chart.bottom()), QPointF(chart.right() - 20, 700));
  roundedRect(p, chart, 10, QColor(255, 255, 252), QPen(QColor(200, 200, 196), 3));
  roundedRect(p, QRectF(chart.left() - 10, chart.top() - 18, chart.width() + 20, 30), 8, QColor(90, 90, 100));
  drawTitle(p, QStringLiteral("Recap"), QPointF(chart.left() + 44, chart.top() + 36), font(96, QFont::Black),
            QColor(30, 100, 70), false);
  for (int i = 0; i < 3; ++i) {
    // Rows are 82 apart, from 320 to 484, so the last box ends at 530, above the sheet's lower
    // edge at 590.
    const double y = chart.top() + 200 + i * 82;
    roundedRect(p, QRectF(chart.left() + 44, y, 46, 46), 10, QColor(230, 246, 236), QPen(QColor(60, 150, 100), 4));
    p.setPen(QPen(QColor(40, 160, 90), 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(chart.left() + 54, y + 24);
    tick.lineTo(chart.left() + 66, y + 36);
    tick.lineTo(chart.left() + 88, y + 8);
    p.drawPath(tick);
    // Each bar is 50 shorter than the one above, 300, 250 and 200, standing in for lines of text.
    roundedRect(p, QRectF(chart.left() + 116, y + 14, 300 - i * 50, 18), 9, QColor(200, 214, 206));
  }
  BearPose pose;
  pose.leftArm = 125;  // pointing at the chart
  pose.rightArm = 30;
  pose.face = Face::Grin;
  pose.inFront = [](QPainter& q, QPointF left, QPointF) {
    q.setPen(QPen(QColor(90, 60, 40), 9, Qt::SolidLine, Qt::RoundCap));
    // The pointer starts at the left hand, so it follows the arm. At this pose and scale its tip
    // lands near (600, 338), on the chart just right of the first bar, which ends at 566.
    q.drawLine(left, left + QPointF(-150, -60));
  };
  drawBear(p, QPointF(930, 690), 1.05, pose);
  drawTag(p, QStringLiteral("WHAT WE COVERED"), QPointF(930, 90), QColor(255, 255, 255, 220), QColor(30, 100, 70));
}

void drawCoffee(QPainter& p) {
  // Morning light through a window onto a wooden table.
  fillVertical(p, QRectF(0, 0, kWidth, kHeight), QColor(236, 214, 186), QColor(214, 184, 150));
  drawGlow(p, QPointF(300, 120), 520, QColor(255, 244, 220, 200));
  // Window light falling across the wall.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 248, 232, 90));
  // The second beam is the first moved 230 to the right. Both reach down to 470, and the table
  // painted from 460 cuts them off.
  for (int i = 0; i < 2; ++i) {
    QPainterPath beam;
    beam.moveTo(120 + i * 230, 0);
    beam.lineTo(320 + i * 230, 0);
    beam.lineTo(560 + i * 230, 470);
    beam.lineTo(360 + i * 230, 470);
    beam.closeSubpath();
    p.drawPath(beam);
  }
  // A plant in the corner.
  p.setBrush(QColor(190, 110, 80));
  QPainterPath pot;
  // The pot ends at 460, exactly where the table top starts.
  pot.moveTo(1070, 330);
  pot.lineTo(1190, 330);
  pot.lineTo(1175, 460);
  pot.lineTo(1085, 460);
  pot.closeSubpath();
  p.drawPath(pot);
  p.setBrush(QColor(92, 140, 90));
  for (int i = 0; i < 7; ++i) {
    // Saved and restored for each leaf, or the turns would add up. The seven leaves fan out from
    // the pot's rim, from -70 to 68 degrees in steps of 23.
    p.save();
    p.translate(1130, 330);
    p.rotate(-70 + i * 23);
    p.drawEllipse(QRectF(-16, -150, 32, 140));
    p.restore();
  }
  // Table.
  fillVertical(p, QRectF(0, 460, kWidth, 260), QColor(150, 100, 66), QColor(108, 70, 46));
  p.setPen(QPen(QColor(96, 62, 40, 120), 3));
  // The left ends are 38 apart and the right ends 40, so the lines are not parallel: the first
  // rises by 10 and the last is level at 690.
  for (int i = 0; i < 6; ++i) p.drawLine(QPointF(0, 500 + i * 38), QPointF(kWidth, 490 + i * 40));
  // Saucer and cup, kept above where a caption band would sit.
  const QPointF cup(640, 440);
  softShadow(p, cup + QPointF(10, 70), 250, 40, 0.35);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(246, 242, 236));
  p.drawEllipse(QRectF(cup.x() - 230, cup.y() + 20, 460, 90));
  p.setBrush(QColor(226, 220, 212));
  p.drawEllipse(QRectF(cup.x() - 150, cup.y() + 38, 300, 52));
  // Handle.
  p.setPen(QPen(QColor(240, 236, 230), 26));
  p.setBrush(Qt::NoBrush);
  // A full ring, painted before the cup so that the body hides its inner part.
  p.drawEllipse(QRectF(cup.x() + 110, cup.y() - 150, 110, 110));
  // Body of the cup.
  QPainterPath body;
  body.moveTo(cup.x() - 160, cup.y() - 190);
  body.lineTo(cup.x() + 160, cup.y() - 190);
  // One side curves from the rim to the middle of the base and the next curve mirrors it, so a
  // change to one needs the same change in the other.
  body.cubicTo(cup.x() + 160, cup.y() - 40, cup.x() + 120, cup.y() + 60, cup.x(), cup.y() + 62);
  body.cubicTo(cup.x() - 120, cup.y() + 60, cup.x() - 160, cup.y() - 40, cup.x() - 160, cup.y() - 190);
  QLinearGradient china(QPointF(cup.x() - 160, 0), QPointF(cup.x() + 160, 0));
  china.setColorAt(0, QColor(255, 253, 250));
  china.setColorAt(0.7, QColor(238, 232, 224));
  china.setColorAt(1, QColor(214, 206, 196));
  p.setPen(Qt::NoPen);
  p.setBrush(china);
  p.drawPath(body);
  // Coffee with a little foam heart.
  p.setBrush(QColor(250, 248, 244));
  // Centred on the body's straight top edge and just as wide, so the ellipse turns that edge into
  // a round opening.
  p.drawEllipse(QRectF(cup.x() - 160, cup.y() - 222, 320, 64));
  p.setBrush(QColor(116, 70, 40));
  p.drawEllipse(QRectF(cup.x() - 144, cup.y() - 214, 288, 50));
  p.setBrush(QColor(226, 196, 160));
  QPainterPath heart;
  const QPointF h(cup.x(), cup.y() - 190);
  // Starts at the lower tip, runs over the left lobe to the notch and back over the right one,
  // which closes the shape.
  heart.moveTo(h + QPointF(0, 14));
  heart.cubicTo(h + QPointF(-50, -4), h + QPointF(-30, -28), h + QPointF(0, -12));
  heart.cubicTo(h + QPointF(30, -28), h + QPointF(50, -4), h + QPointF(0, 14));
  p.drawPath(heart);
  // Steam.
  p.setPen(QPen(QColor(255, 255, 255, 150), 12, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  for (int i = -1; i <= 1; ++i) {
    QPainterPath s;
    const double x = cup.x() + i * 60;
    s.moveTo(x, cup.y() - 240);
    // The control points pull to opposite sides, giving an S. The steam ends at y = 30, still
    // inside the picture.
    s.cubicTo(x - 40, cup.y() - 300, x + 40, cup.y() - 340, x, cup.y() - 410);
    p.drawPath(s);
  }
}

void drawDesk(QPainter& p) {
  // A calm desk by a window, late afternoon.
  fillVertical(p, QRectF(0, 0, kWidth, kHeight), QColor(196, 214, 226), QColor(176, 196, 210));
  const QRectF window(700, 60, 480, 330);
  fillVertical(p, window, QColor(150, 196, 236), QColor(236, 220, 196));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(126, 168, 120));
  QPainterPath hills;
  hills.moveTo(window.left(), window.bottom());
  hills.cubicTo(window.left() + 120, window.bottom() - 110, window.left() + 260, window.bottom() - 40,
                window.left() + 340, window.bottom() - 90);
  hills.cubicTo(window.left() + 400, window.bottom() - 120, window.right() - 40, window.bottom() - 60,
                window.right(), window.bottom() - 80);
  hills.lineTo(window.right(), window.bottom());
  hills.closeSubpath();
  p.drawPath(hills);
  drawGlow(p, QPointF(window.left() + 360, window.top() + 100), 70, QColor(255, 250, 220, 230));
  p.setPen(QPen(QColor(248, 248, 246), 14));
  p.setBrush(Qt::NoBrush);
  // Frame and centre bar come after the hills and the sun and cover the ragged edges of the view.
  p.drawRect(window);
  p.drawLine(QPointF(window.center().x(), window.top()), QPointF(window.center().x(), window.bottom()));
  // Shelf with books.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(150, 110, 80));
  p.drawRect(QRectF(90, 200, 420, 16));
  const QColor books[] = {QColor(200, 80, 70), QColor(70, 120, 170), QColor(230, 190, 90), QColor(90, 150, 110),
                          QColor(150, 110, 170)};
  double x = 110;
  for (int i = 0; i < 9; ++i) {
    // Sizes come from the index instead of a generator: widths alternate between 26 and 33,
    // heights start 90, 103, 116, 129, 102. The nine books and their gaps end at x = 408, before
    // the shelf's end at 510.
    const double w = 26 + (i * 7) % 14, h = 90 + (i * 13) % 40;
    p.setBrush(books[i % 5]);
    p.drawRect(QRectF(x, 200 - h, w, h));
    x += w + 4;
  }
  // Desk top.
  fillVertical(p, QRectF(0, 440, kWidth, 40), QColor(190, 150, 110), QColor(170, 130, 92));
  fillVertical(p, QRectF(0, 480, kWidth, 240), QColor(120, 92, 70), QColor(96, 72, 54));
  // Lamp.
  p.setBrush(QColor(50, 60, 72));
  p.drawEllipse(QRectF(150, 426, 130, 26));
  p.setPen(QPen(QColor(50, 60, 72), 12, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(215, 432), QPointF(180, 320));
  p.drawLine(QPointF(180, 320), QPointF(280, 260));
  p.setPen(Qt::NoPen);
  QPainterPath shade;
  shade.moveTo(260, 240);
  shade.lineTo(340, 220);
  shade.lineTo(390, 310);
  shade.lineTo(290, 330);
  shade.closeSubpath();
  p.setBrush(QColor(230, 110, 70));
  p.drawPath(shade);
  p.save();
  p.translate(360, 450);
  // Flattens the round glow of radius 200 to a pool of light 44 pixels high on each side of y =
  // 450, so it seems to lie on the desk.
  p.scale(1.0, 0.22);
  drawGlow(p, QPointF(0, 0), 200, QColor(255, 236, 180, 150));
  p.restore();
  // Laptop, closed lid open halfway to a calm screen.
  QPainterPath lid;
  lid.moveTo(470, 440);
  lid.lineTo(500, 250);
  lid.lineTo(800, 250);
  lid.lineTo(790, 440);
  lid.closeSubpath();
  p.setBrush(QColor(60, 64, 74));
  p.drawPath(lid);
  QPainterPath screen;
  screen.moveTo(486, 428);
  screen.lineTo(512, 264);
  screen.lineTo(786, 264);
  screen.lineTo(778, 428);
  screen.closeSubpath();
  QLinearGradient glow(QPointF(0, 264), QPointF(0, 428));
  glow.setColorAt(0, QColor(120, 170, 220));
  glow.setColorAt(1, QColor(190, 150, 210));
  p.setBrush(glow);
  p.drawPath(screen);
  // The base comes last and covers the lower edge of the lid at 440.
  roundedRect(p, QRectF(430, 436, 400, 14), 6, QColor(190, 196, 204));
  // Mug and a plant.
  drawMug(p, QPointF(900, 400), QColor(70, 130, 170), false);
  p.setBrush(QColor(236, 236, 230));
  p.drawRoundedRect(QRectF(1020, 360, 90, 80), 12, 12);
  p.setBrush(QColor(84, 140, 92));
  for (int i = 0; i < 6; ++i) {
    p.save();
    p.translate(1065, 362);
    // Six leaves from -60 to 60 degrees in steps of 24, so the plant is symmetrical.
    p.rotate(-60 + i * 24);
    p.drawEllipse(QRectF(-12, -90, 24, 86));
    p.restore();
  }
  // Notebook and pen.
  p.save();
  p.translate(560, 540);
  p.rotate(-6);
  roundedRect(p, QRectF(0, 0, 220, 80), 6, QColor(250, 246, 236));
  p.setPen(QPen(QColor(200, 200, 210), 3));
  for (int i = 1; i < 4; ++i) p.drawLine(QPointF(20, i * 20), QPointF(200, i * 20));
  p.setPen(QPen(QColor(40, 60, 120), 8, Qt::SolidLine, Qt::RoundCap));
  // Lies beyond the page's right edge at 220, but within the same turned coordinates, so pen and
  // notebook keep the same slant.
  p.drawLine(QPointF(240, 10), QPointF(300, 70));
  p.restore();
}

void drawLake(QPainter& p) {
  // Evening over a mountain lake.
  const double shore = 430;
  QLinearGradient sky(QPointF(0, 0), QPointF(0, shore));
  sky.setColorAt(0, QColor(60, 84, 150));
  sky.setColorAt(0.55, QColor(222, 140, 150));
  sky.setColorAt(1, QColor(252, 206, 150));
  p.fillRect(QRectF(0, 0, kWidth, shore), sky);
  drawGlow(p, QPointF(640, 300), 300, QColor(255, 236, 190, 230));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 244, 214));
  // The sun is painted before the mountains. The far ridge dips to 300 at x = 640 and hides its
  // lower part.
  p.drawEllipse(QPointF(640, 296), 46, 46);

  // Closes a ridge line down to `baseY`. The peaks must run from left to right, from x = 0 to the
  // full width, for the sides to be upright. It sets only the brush, so the outline must already
  // be off, and it follows the painter's current transform, which the reflection below uses.
  const auto mountains = [&](double baseY, const QColor& color, const std::vector<QPointF>& peaks) {
    QPainterPath m;
    m.moveTo(0, baseY);
    for (const QPointF& peak : peaks) m.lineTo(peak);
    m.lineTo(kWidth, baseY);
    m.closeSubpath();
    p.setBrush(color);
    p.drawPath(m);
  };
  mountains(shore, QColor(128, 110, 150),
            {{0, 300}, {160, 210}, {300, 290}, {470, 170}, {640, 300}, {760, 260}, {1000, 150}, {1180, 280}, {1280, 240}});
  // The nearer range is lower and darker and is painted second, in front of the far one.
  mountains(shore, QColor(86, 82, 120),
            {{0, 360}, {200, 300}, {360, 370}, {560, 320}, {700, 380}, {900, 310}, {1100, 370}, {1280, 330}});

  // Water: the sky mirrored and darkened.
  QLinearGradient water(QPointF(0, shore), QPointF(0, kHeight));
  water.setColorAt(0, QColor(236, 170, 150));
  water.setColorAt(0.35, QColor(150, 120, 160));
  water.setColorAt(1, QColor(50, 62, 110));
  p.fillRect(QRectF(0, shore, kWidth, kHeight - shore), water);
  p.save();
  p.setOpacity(0.35);
  // Together with the flip this sends y to 860 - y: the shore at 430 stays put and a peak at 300
  // appears at 560. The opacity of 0.35 ends with restore().
  p.translate(0, 2 * shore);
  p.scale(1, -1);
  // The same peaks as the near range above; changing one list without the other would break the
  // reflection.
  mountains(shore, QColor(86, 82, 120),
            {{0, 360}, {200, 300}, {360, 370}, {560, 320}, {700, 380}, {900, 310}, {1100, 370}, {1280, 330}});
  p.restore();
  // The sun's path on the water.
  p.setBrush(QColor(255, 236, 200, 150));
  for (int i = 0; i < 14; ++i) {
    const double y = shore + 12 + i * 20;
    // The streaks narrow with distance from the shore, from 120 down to 56 for the last, with
    // small repeating jumps. The shift in the next line stays between -10 and 9.
    const double w = 120 - i * 6 + (i % 3) * 14;
    p.drawRoundedRect(QRectF(640 - w / 2 + ((i * 37) % 20 - 10), y, w, 5), 2.5, 2.5);
  }
  // Pines on the left shore.
  const auto pine = [&](double x, double base, double h) {
    QPainterPath tree;
    tree.moveTo(x, base - h);
    tree.lineTo(x + h * 0.22, base);
    tree.lineTo(x - h * 0.22, base);
    tree.closeSubpath();
    p.setBrush(QColor(34, 44, 60));
    p.drawPath(tree);
  };
  p.setBrush(QColor(34, 44, 60));
  QPainterPath bank;
  bank.moveTo(0, shore - 10);
  // The bank tapers to a point at x = 440. The last pine stands at 366, so the whole row has
  // ground under it.
  bank.cubicTo(160, shore - 16, 300, shore - 6, 440, shore + 4);
  bank.cubicTo(300, shore + 14, 120, shore + 18, 0, shore + 18);
  bank.closeSubpath();
  p.drawPath(bank);
  // Heights repeat from the index, 120, 157, 124, 161 and so on, and stay below 190.
  for (int i = 0; i < 8; ++i) pine(30 + i * 48, shore + 4, 120 + (i * 37) % 70);
  // A few birds.
  p.setPen(QPen(QColor(60, 50, 80), 4, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  for (const QPointF& b : {QPointF(560, 150), QPointF(610, 125), QPointF(650, 165)}) {
    QPainterPath bird;
    bird.moveTo(b + QPointF(-16, 0));
    // Two shallow arcs meet at the bird's body. The brush must be off, or the wings would be
    // filled in.
    bird.quadTo(b + QPointF(-8, -10), b);
    bird.quadTo(b + QPointF(8, -10), b + QPointF(16, 0));
    p.drawPath(bird);
  }
}

// Gives one scene a canvas of its own and saves it. A failed save is reported on stderr and
// returned as false, while a written file's path goes to stdout, so that output lists just what
// was made.
bool write(const QDir& folder, const QString& name, const std::function<void(QPainter&)>& draw) {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so it is filled before anything is painted on it.
  image.fill(Qt::white);
  {
    // The block ends the painter before the image is saved, so that all drawing is finished by
    // then.
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    draw(p);
  }
  const QString path = folder.filePath(name);
  if (!image.save(path, "JPG", kJpegQuality)) {
    QTextStream(stderr) << "make-starters: cannot write " << path << "\n";
    return false;
  }
  QTextStream(stdout) << path << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the application object, which reads the variable when it is built. A platform
  // already chosen by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Built before the arguments are counted, because Qt removes the options it knows from argc and
  // argv. The fonts used by the scenes need it as well.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    QTextStream(stderr) << "usage: make-starters <output folder>\n";
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  // Also succeeds when the folder already exists, so the pictures can be made again in the same
  // place.
  if (!QDir().mkpath(folder.path())) {
    QTextStream(stderr) << "make-starters: cannot create " << folder.path() << "\n";
    return 1;
  }
  const std::pair<const char*, void (*)(QPainter&)> pictures[] = {
      {"starter-brb-confroom.jpg", drawConferenceRoom},
      {"starter-quick-break-bear.jpg", drawQuickBreak},
      {"starter-interruption-bear-brb.jpg", drawInterruption},
      {"starter-fixing-bear-brb.jpg", drawFixing},
      {"starter-running-late-bear.jpg", drawRunningLate},
      {"starter-recap-bear.jpg", drawRecap},
      {"starter-coffee.jpg", drawCoffee},
      {"starter-desk.jpg", drawDesk},
      {"starter-lake.jpg", drawLake},
  };
  bool ok = true;
  // write() stands before `&& ok`, so it still runs after a failure: one bad file does not stop
  // the rest, but the exit code becomes 1.
  for (const auto& [name, draw] : pictures) ok = write(folder, QString::fromLatin1(name), draw) && ok;
  return ok ? 0 : 1;
}
