// Pixel checks on real frames from the pool: card layout, blends, thumbnails, previews, stills.
#include "app/render/frame_renderer.h"
#include "app/render/pixel_blend.h"

#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "app/render/system_font.h"

using namespace tamberlo;


namespace {

// The background colour (0.07, 0.08, 0.10) in 8-bit sRGB.
const QColor kBackground(18, 20, 26);

// The default tolerance of 1 allows for rounding in a channel. Alpha has no tolerance: a pixel of
// the right colour that is not fully opaque still fails.
bool near(QRgb pixel, const QColor& expected, int tolerance = 1) {
  return std::abs(qRed(pixel) - expected.red()) <= tolerance && std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
         std::abs(qBlue(pixel) - expected.blue()) <= tolerance && qAlpha(pixel) == 255;
}

std::string describe(QRgb p) {
  return "(" + std::to_string(qRed(p)) + ", " + std::to_string(qGreen(p)) + ", " + std::to_string(qBlue(p)) + ", " +
         std::to_string(qAlpha(p)) + ")";
}

QImage solid(int w, int h, const QColor& color) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// Top half red, bottom half blue: shows whether a picture came out upright.
QImage redOverBlue(int w, int h) {
  // The painter on the next line is a temporary that ends with its statement, so the image is no
  // longer being painted on when it is returned. With an odd height the extra row is blue, because
  // h / 2 rounds down.
  QImage image = solid(w, h, Qt::blue);
  QPainter(&image).fillRect(0, 0, w, h / 2, Qt::red);
  return image;
}

// The fixed seed gives the same pixels on every run, so a failure can be repeated, and two
// different seeds give two unrelated pictures.
QImage noise(int w, int h, quint32 seed) {
  QImage image(w, h, QImage::Format_RGB32);
  QRandomGenerator random(seed);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Format_RGB32 expects its unused top byte to be 0xFF, so the random bits fill just the lower
    // three bytes.
    for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
  }
  return image;
}

// Draws a card and returns a copy of its pixels, so the frame is released before the caller looks
// at them. A failed render is reported here but does not stop the test; the caller then gets a
// null image.
QImage rendered(const QImage& image, const QString& caption, double w = 1280, double h = 720) {
  const media::Frame frame = render::renderCardFrame(image, caption, w, h);
  EXPECT_TRUE(frame);
  return render::stillImageFromFrame(frame);
}

// Rows and columns holding pixels brighter than `threshold` in every channel (caption ink).
struct Ink {
  int top = -1, bottom = -1, left = -1, right = -1;  // inclusive pixel bounds; -1 when none
  std::vector<int> rowRuns;                          // lengths of runs of inked rows, top to bottom
};

// Scans columns x0 up to but not including x1, where a negative x1 means the full width. All three
// channels must pass the threshold, so white text is found on a pure red or blue picture without
// counting the picture. Inked rows 10 to 12 and 15 to 16 give top 10, bottom 16 and runs of 3 and
// 2.
Ink findInk(const QImage& image, int threshold, int x0 = 0, int x1 = -1) {
  if (x1 < 0) x1 = image.width();
  Ink ink;
  bool previous = false;
  for (int y = 0; y < image.height(); ++y) {
    bool inked = false;
    for (int x = x0; x < x1; ++x) {
      const QRgb p = image.pixel(x, y);
      if (qRed(p) > threshold && qGreen(p) > threshold && qBlue(p) > threshold) {
        inked = true;
        if (ink.left < 0 || x < ink.left) ink.left = x;
        if (x > ink.right) ink.right = x;
      }
    }
    if (inked) {
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
      // A row with ink after one without starts a new run. Lines of text have a clear gap between
      // them, so the number of runs is the number of lines.
      if (!previous) ink.rowRuns.push_back(0);
      ++ink.rowRuns.back();
    }
    previous = inked;
  }
  return ink;
}

// The same font the expected positions are worked out from in the tests: 84 pixels for a text card
// and 54 for a caption over a picture.
QFontMetricsF captionMetrics(int pixelSize) { return QFontMetricsF(render::systemUIFont(pixelSize, QFont::DemiBold)); }

// The average difference per colour channel, from 0 for equal pictures to 255 for black against
// white. Alpha is left out, and b must be at least as large as a.
double meanAbsoluteDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

}  // namespace

TEST(SystemFont, IsInterSemiBoldAtPixelSize) {
  // Without the font file the checks below would fail because of the machine's setup and not the
  // code, so the test is skipped there.
  if (!QFileInfo::exists(QString::fromLatin1(render::kInterFontFolder) + "/Inter-SemiBold.otf"))
    GTEST_SKIP() << "fonts-inter is not installed";
  ASSERT_TRUE(render::systemUIFontIsInter());
  const QFont font = render::systemUIFont(54, QFont::DemiBold);
  const QFontInfo info(font);
  EXPECT_EQ(info.family(), "Inter");
  EXPECT_EQ(info.pixelSize(), 54);
  EXPECT_EQ(info.weight(), QFont::DemiBold);
}

// The expected rectangles come from the smaller of the two scales, 1280 / width and 720 / height.
// For 800 x 800 that is 0.9, giving 720 x 720 with (1280 - 720) / 2 = 280 left over on each side.
// For 3840 x 1080 it is a third, giving 1280 x 360 with 180 above and below.
TEST(FrameRenderer, ImageIsFittedCentredAndUpright) {
  struct Case {
    QSize image;
    QRect drawn;  // in pixels, y down
  } cases[] = {
      {{800, 800}, {280, 0, 720, 720}},      // square: bars 280 wide left and right
      {{3840, 1080}, {0, 180, 1280, 360}},   // wide: bars 180 high above and below
      {{1280, 720}, {0, 0, 1280, 720}},      // same shape: no bars
      {{100, 400}, {550, 0, 180, 720}},      // tall
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.image.width() << " x " << c.image.height());
    const QImage frame = rendered(redOverBlue(c.image.width(), c.image.height()), QString());
    ASSERT_EQ(frame.size(), QSize(1280, 720));
    // QRect's right() and bottom() are the last pixels inside the rectangle, not one past it, so
    // both can be read directly as picture pixels.
    const QRect r = c.drawn;
    const int midX = r.center().x();
    EXPECT_TRUE(near(frame.pixel(midX, r.top() + 2), Qt::red)) << describe(frame.pixel(midX, r.top() + 2));
    EXPECT_TRUE(near(frame.pixel(midX, r.bottom() - 2), Qt::blue)) << describe(frame.pixel(midX, r.bottom() - 2));
    EXPECT_TRUE(near(frame.pixel(r.left(), r.top() + 2), Qt::red)) << "left edge " << describe(frame.pixel(r.left(), r.top() + 2));
    EXPECT_TRUE(near(frame.pixel(r.right(), r.bottom()), Qt::blue)) << "right edge " << describe(frame.pixel(r.right(), r.bottom()));
    // Every pixel outside the drawn rectangle keeps the background.
    for (int y = 0; y < 720; y += 7)
      for (int x = 0; x < 1280; x += 7)
        if (!r.adjusted(-1, -1, 1, 1).contains(x, y)) {
          // The one-pixel border around the picture is left unchecked, since scaling may blend it.
          // The assertion stops at the first wrong pixel instead of reporting thousands.
          ASSERT_TRUE(near(frame.pixel(x, y), kBackground)) << x << ", " << y << " " << describe(frame.pixel(x, y));
        }
  }
}

// The caption holds a newline, a tab and an em space besides plain spaces, so blank means any
// white space. The picture already has the frame's size and the tolerance is 0, so even a faint
// band would show.
TEST(FrameRenderer, BlankCaptionOnImageCardDrawsNoBandAndNoText) {
  const QImage frame = rendered(solid(1280, 720, Qt::white), QStringLiteral("  \n\t \u2003 "));
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x)
      ASSERT_TRUE(near(frame.pixel(x, y), Qt::white, 0)) << x << ", " << y << " " << describe(frame.pixel(x, y));
}

TEST(FrameRenderer, EmptyTextCardIsBackgroundOnly) {
  const QImage frame = rendered(QImage(), QString());
  for (int y = 0; y < 720; y += 3)
    for (int x = 0; x < 1280; x += 3) ASSERT_TRUE(near(frame.pixel(x, y), kBackground)) << x << ", " << y;
}

TEST(FrameRenderer, TextCardCaptionIsCentredBothWays) {
  // "HIH" has the same side bearings left and right, so its ink is as centred as its line.
  const QString text = QStringLiteral("HIH");
  // The padding has to be trimmed before layout. If the trailing newline counted as a second line,
  // the text would sit half a line height too high.
  const QImage frame = rendered(QImage(), QStringLiteral("  ") + text + QStringLiteral("\n "));
  const Ink ink = findInk(frame, 128);
  ASSERT_GE(ink.top, 0) << "no caption drawn";
  // The bounds are inclusive, so the centre needs the extra 1: ink from 600 to 679 is 80 pixels
  // wide and centred on 640.
  EXPECT_NEAR((ink.left + ink.right + 1) / 2.0, 640.0, 1.5);

  const QFontMetricsF m = captionMetrics(84);
  const double lineHeight = m.ascent() + m.descent() + m.leading();
  // The line box is centred, not the letters, so the baseline is the box's top plus the ascent.
  // The glyph rectangle is relative to that baseline and its top is negative, which is why it is
  // added below.
  const double baseline = (720.0 - lineHeight) / 2.0 + m.ascent();
  const QRectF glyphs = m.tightBoundingRect(text);
  EXPECT_NEAR(ink.top, baseline + glyphs.top(), 1.5);
  EXPECT_NEAR(ink.bottom + 1, baseline + glyphs.bottom(), 1.5);
  EXPECT_EQ(ink.rowRuns.size(), 1u);
  // 84 units: the capital's height is the font's cap height at 84 pixels.
  EXPECT_NEAR(ink.bottom + 1 - ink.top, m.capHeight(), 1.5);
}

// The caption mixes a plain newline with a carriage return and newline pair. The pair must count
// as one break, or there would be a fourth line and a taller band.
TEST(FrameRenderer, ImageCardWithThreeLinesHasBandToHeightPlus40) {
  const QImage frame = rendered(solid(1280, 720, Qt::white), QStringLiteral("Line one\nLine two\r\nLine three"));
  const QFontMetricsF m = captionMetrics(54);
  const double lineHeight = m.ascent() + m.descent() + m.leading();
  const double h = 3 * lineHeight;

  // Left of the text column: the band is white under 0.62 black.
  const QColor band(97, 97, 97);
  int bandTop = -1;
  for (int y = 0; y < 720; ++y) {
    const QRgb p = frame.pixel(10, y);
    if (bandTop < 0 && !near(p, Qt::white, 0)) bandTop = y;
    if (bandTop >= 0) {
      // White under 0.62 black leaves 255 x 0.38 = 96.9, so 97. From its first row down to the
      // frame's last, the band must keep that one shade, with no gap or gradient.
      ASSERT_TRUE(near(p, band, 1)) << "row " << y << " " << describe(p);
    }
  }
  ASSERT_GE(bandTop, 0);
  EXPECT_NEAR(720 - bandTop, h + 40, 1.0);

  // Text: inside the band, the first line's top 20 below the band's top edge, the last line's
  // baseline a descent above the text box's bottom, 20 above the frame's bottom.
  const Ink ink = findInk(frame.copy(0, bandTop, 1280, 720 - bandTop), 200);
  ASSERT_EQ(ink.rowRuns.size(), 3u);
  const double boxTop = bandTop + 20.0;
  EXPECT_NEAR(bandTop + ink.top, boxTop + m.ascent() + m.tightBoundingRect("Line one").top(), 1.5);
  // "Line three" has no letter that reaches below the baseline, so the lowest ink marks the
  // baseline itself.
  EXPECT_NEAR(bandTop + ink.bottom + 1, 700.0 - m.descent() - m.leading(), 1.5);
  // The text column keeps 64 units free on each side, so it runs from 64 to 1280 - 64 = 1216.
  EXPECT_GE(ink.left, 64);
  EXPECT_LT(ink.right, 1216);
}

TEST(FrameRenderer, CaptionTallerThanTheBoxIsCutToWholeLines) {
  struct Case {
    bool image;
    int pixelSize;
  } cases[] = {{false, 84}, {true, 54}};
  QString tall;
  for (int i = 1; i <= 14; ++i) tall += QStringLiteral("Line %1\n").arg(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image ? "image card" : "text card");
    const QFontMetricsF m = captionMetrics(c.pixelSize);
    const double lineHeight = m.ascent() + m.descent() + m.leading();
    // The text box is 592 high, which is 720 less 64 at the top and bottom, and a line that fits
    // in part is dropped. If a line were 100 high, 5 would fit and h would be 500, putting the
    // box's top at 110 on a text card and 200 on an image card.
    const int fitting = static_cast<int>(592.0 / lineHeight);
    // If all 14 lines fitted, nothing would be cut and the checks below would prove nothing.
    ASSERT_LT(fitting, 14);
    const QImage frame = rendered(c.image ? solid(1280, 720, Qt::black) : QImage(), tall);
    const Ink ink = findInk(frame, 200);
    EXPECT_EQ(static_cast<int>(ink.rowRuns.size()), fitting);
    const double h = fitting * lineHeight;
    // A caption over a picture is anchored 20 above the frame's bottom and grows upwards, while a
    // text card's caption stays centred.
    const double boxTop = c.image ? 700.0 - h : (720.0 - h) / 2.0;
    EXPECT_GE(ink.top, boxTop - 1);
    EXPECT_LE(ink.bottom, boxTop + h + 1);
  }
}

TEST(FrameRenderer, DoubleSizeFrameShowsTheSameLayoutAtTwiceTheScale) {
  const QImage picture = redOverBlue(800, 800);
  const QString caption = QStringLiteral("Three lines of caption on a square picture, wrapping at the text column");
  const QImage small = rendered(picture, caption, 1280, 720);
  const QImage large = rendered(picture, caption, 2560, 1440);
  ASSERT_EQ(large.size(), QSize(2560, 1440));
  // Pillar bars twice as wide.
  EXPECT_TRUE(near(large.pixel(558, 100), kBackground));
  // The 280-pixel bars become 560, so the picture runs from 560 to 2000. The samples lie a few
  // pixels to either side of both edges, at a height where the picture is red.
  EXPECT_TRUE(near(large.pixel(562, 100), Qt::red));
  EXPECT_TRUE(near(large.pixel(1997, 100), Qt::red));
  EXPECT_TRUE(near(large.pixel(2002, 100), kBackground));
  // Band top twice as high from the bottom.
  auto bandTop = [](const QImage& frame, int x) {
    int y = 0;
    while (y < frame.height() && near(frame.pixel(x, y), kBackground)) ++y;
    return y;
  };
  EXPECT_NEAR(1440 - bandTop(large, 20), 2 * (720 - bandTop(small, 10)), 2);
  // Reduced to 1280 × 720 it looks like the small one (glyph edges differ a little).
  const QImage reduced = large.scaled(1280, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // A small average allows for softer glyph edges but not for a caption that wraps or sits
  // differently. The ink checks below then compare the number of lines and their position
  // directly.
  EXPECT_LT(meanAbsoluteDifference(reduced, small), 1.5);
  const Ink a = findInk(small, 200), b = findInk(reduced, 200);
  EXPECT_EQ(a.rowRuns.size(), b.rowRuns.size());
  EXPECT_NEAR(a.top, b.top, 1);
  EXPECT_NEAR(a.left, b.left, 1);
}

TEST(FrameRenderer, DrawCardPaintsAnyCanvasAndLeavesThePainterAsItWas) {
  const QImage picture = redOverBlue(800, 800);
  const QString caption = QStringLiteral("On any painter");
  // This is the format stillImageFromFrame returns, so the two images can be compared as a whole
  // at the end.
  QImage canvas(640, 360, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  const QTransform transform = render::cardCanvasTransform(640, 360);
  painter.setTransform(transform);
  // A quarter opacity makes the test sensitive: if drawCard painted with the caller's opacity, the
  // canvas would come out faint and differ from the frame. The caller's value must also be back in
  // place afterwards.
  painter.setOpacity(0.25);
  render::drawCard(picture, caption, painter);
  EXPECT_EQ(painter.transform(), transform);
  EXPECT_EQ(painter.opacity(), 0.25);
  painter.end();
  // Same pixels as the frame renderer's own frame of that size (drawn at full opacity).
  EXPECT_EQ(canvas, rendered(picture, caption, 640, 360));
}

TEST(FrameRenderer, FramesAreOpaqueEvenWhenTallerThanTheCanvas) {
  // A pooled buffer carries an old picture; make one dirty and give it back first.
  for (QSize size : {QSize(1280, 720), QSize(1280, 1024)}) {
    SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
    {
      // The inner scope releases the lock and then the frame, so the buffer is free for the pool
      // to hand out again before the next render.
      media::Frame dirty = media::PixelBufferPool::shared().create(size.width(), size.height()).value();
      ASSERT_TRUE(dirty);
      media::PixelBufferLock lock(dirty, media::kLockNone);
      // The fill also sets alpha to 0x37, or 55, so any pixel the renderer leaves untouched fails
      // the opacity check. The 1280 x 1024 frame is the hard case, being taller than the 16:9
      // canvas.
      std::memset(lock.data(), 0x37, dirty->dataSize());
    }
    const QImage frame = rendered(QImage(), QStringLiteral("Hi"), size.width(), size.height());
    ASSERT_EQ(frame.size(), size);
    for (int y = 0; y < frame.height(); ++y)
      for (int x = 0; x < frame.width(); ++x) ASSERT_EQ(qAlpha(frame.pixel(x, y)), 255) << x << ", " << y;
    EXPECT_TRUE(near(frame.pixel(5, 5), kBackground));
  }
}

// An unusable size gives a null frame from both functions. Converting NaN, infinity or 1e12 to int
// is undefined in C++, so they have to be turned away before any such conversion. 0.5 is refused
// as less than one pixel.
TEST(FrameRenderer, RefusesSizesThatAreNotFrames) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const QImage picture = solid(16, 9, Qt::green);
  const struct {
    double w, h;
  } sizes[] = {{0, 720}, {1280, 0}, {-1280, 720}, {0.5, 720}, {nan, 720}, {1280, inf}, {1e12, 720}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
    EXPECT_EQ(render::renderCardFrame(picture, QStringLiteral("x"), s.w, s.h), nullptr);
    EXPECT_EQ(render::blendImages(picture, picture, s.w, s.h, 0.5), nullptr);
  }
  // A fractional size is cut down, not rounded: 1280.9 x 720.9 gives 1280 x 720.
  const media::Frame truncated = render::renderCardFrame(QImage(), QString(), 1280.9, 720.9);
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->width(), 1280);
  EXPECT_EQ(truncated->height(), 720);
}

TEST(BlendImages, EachPixelIsTheMixOfBoth) {
  const QImage from = noise(1280, 720, 1);
  const QImage to = noise(1280, 720, 2);
  // "effective" is the share of the second picture that should result. A mix outside 0 to 1 is
  // held to the nearer end, and NaN counts as 0, which shows the first picture unchanged.
  const struct {
    double mix, effective;
  } cases[] = {{0, 0}, {1, 1}, {-0.5, 0}, {2, 1}, {0.5, 0.5}, {0.3, 0.3}, {std::nan(""), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mix " << c.mix);
    const media::Frame frame = render::blendImages(from, to, 1280, 720, c.mix);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixelFormat(), camera::kPixelFormatBGRA);
    const QImage out = render::previewImageFromFrame(frame);
    for (int y = 0; y < 720; ++y)
      for (int x = 0; x < 1280; ++x) {
        const QRgb f = from.pixel(x, y), t = to.pixel(x, y), o = out.pixel(x, y);
        // A straight linear mix per channel: 100 and 200 at 0.3 give 130. The limit of 1 below
        // leaves room for rounding to whole levels.
        auto expected = [&](int a, int b) { return b * c.effective + a * (1 - c.effective); };
        ASSERT_LE(std::abs(qRed(o) - expected(qRed(f), qRed(t))), 1.0) << x << ", " << y;
        ASSERT_LE(std::abs(qGreen(o) - expected(qGreen(f), qGreen(t))), 1.0) << x << ", " << y;
        ASSERT_LE(std::abs(qBlue(o) - expected(qBlue(f), qBlue(t))), 1.0) << x << ", " << y;
        ASSERT_EQ(qAlpha(o), 255);
      }
  }
}

// Both ways of mixing rows, each on its own: the vector path (which leaves each row's tail to
// the plain one) and the plain path alone, which is the whole blend on CPUs without SSE2. Odd
// lengths and strides, and every byte value at the edges of the weights.
TEST(BlendRows, TheVectorAndThePlainPathEachGiveTheExactRoundedMix) {
  using Blend = void (*)(const uint8_t*, size_t, const uint8_t*, size_t, uint8_t*, size_t, size_t, int, int);
  const struct {
    const char* name;
    Blend blend;
  } paths[] = {{"vector", &render::blendRows}, {"plain", &render::blendRowsPlain}};
  // An SSE2 register holds 16 bytes, so these lengths cover a row that is all tail, one full
  // register and one byte more. 4 * 1280 is a real row of four-byte pixels, and the extra 3 make
  // it end inside a pixel.
  const size_t lengths[] = {1, 15, 16, 17, 4 * 1280, 4 * 1280 + 3};
  // Weights are in 256ths, so 0 and 256 return one input unchanged and 128 is an even mix. The
  // last two are out of range and must act as 0 and 256.
  const int weights[] = {0, 1, 127, 128, 129, 255, 256, -5, 300};
  uint32_t seed = 12345;
  // Unsigned arithmetic wraps around by definition, so the sequence is the same everywhere. The
  // callers take the top byte, which varies better than the low bits of such a generator.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const auto& path : paths) {
    for (size_t length : lengths) {
      const int rows = 3;
      // All three strides differ from the length and from each other, so using the wrong one shows
      // from the second row on.
      const size_t fromStride = length + 5, toStride = length + 11, outStride = length + 1;
      std::vector<uint8_t> from(fromStride * rows), to(toStride * rows), out(outStride * rows, 0xAB);
      // In a long row the first 256 bytes run through every value upwards, while the other input
      // runs downwards, so each low value meets a high one. Random bytes fill the rest.
      for (size_t i = 0; i < from.size(); ++i) from[i] = i < 256 ? uint8_t(i) : uint8_t(next() >> 24);
      for (size_t i = 0; i < to.size(); ++i) to[i] = i < 256 ? uint8_t(255 - i) : uint8_t(next() >> 24);
      for (int weight : weights) {
        SCOPED_TRACE(testing::Message() << path.name << " path, " << length << " bytes, weight " << weight);
        path.blend(from.data(), fromStride, to.data(), toStride, out.data(), outStride, length, rows, weight);
        const int w = std::clamp(weight, 0, 256);
        for (int y = 0; y < rows; ++y) {
          for (size_t x = 0; x < length; ++x) {
            const int f = from[y * fromStride + x], t = to[y * toStride + x];
            // Adding 128 before the shift rounds to nearest: 10 and 21 at weight 128 give (1280 +
            // 2688 + 128) >> 8 = 16 for an exact 15.5. The sum is at most 255 * 256 + 128 = 65408,
            // which fits in 16 unsigned bits.
            ASSERT_EQ(out[y * outStride + x], (f * (256 - w) + t * w + 128) >> 8) << "row " << y << ", byte " << x;
          }
          // Nothing beyond the row is written.
          for (size_t x = length; x < outStride; ++x) ASSERT_EQ(out[y * outStride + x], 0xAB);
        }
      }
    }
  }
}

TEST(BlendImages, PicturesOfOtherSizesAndFormatsCoverTheFrame) {
  const QImage from = solid(100, 100, QColor(200, 0, 0)).convertToFormat(QImage::Format_RGB888);
  const QImage to = solid(1920, 1080, QColor(0, 0, 100)).convertToFormat(QImage::Format_ARGB32);
  const QImage out = render::stillImageFromFrame(render::blendImages(from, to, 1280, 720, 0.5));
  ASSERT_EQ(out.size(), QSize(1280, 720));
  // Three of these points are corners, where a square picture fitted with bars would show no red.
  // An even mix of red 200 and blue 100 gives 100 and 50.
  for (QPoint p : {QPoint(0, 0), QPoint(1279, 719), QPoint(640, 360), QPoint(1279, 0)})
    EXPECT_TRUE(near(out.pixel(p), QColor(100, 0, 50))) << describe(out.pixel(p));
  // With either picture missing there is no frame at all, not a blend with black.
  EXPECT_EQ(render::blendImages(QImage(), to, 1280, 720, 0.5), nullptr);
  EXPECT_EQ(render::blendImages(from, QImage(), 1280, 720, 0.5), nullptr);
}

TEST(Preview, SharesTheFramesMemoryAndOutlivesTheCallersReference) {
  media::Frame frame = render::renderCardFrame(QImage(), QStringLiteral("Preview"), 1280, 720);
  ASSERT_TRUE(frame);
  const uchar* base;
  {
    // The lock is held just long enough to read the address, so that the lock seen later is the
    // preview's own. The address is used for comparison and never read through.
    media::PixelBufferLock lock(frame, media::kLockReadOnly);
    base = lock.data();
  }
  QImage preview = render::previewImageFromFrame(frame);
  ASSERT_EQ(preview.size(), QSize(1280, 720));
  EXPECT_EQ(preview.constBits(), base);
  // The rows of a pooled buffer may be padded, so the picture has to take over the frame's stride
  // and not assume width times four.
  EXPECT_EQ(preview.bytesPerLine(), static_cast<qsizetype>(frame->bytesPerRow()));

  // A weak reference shows whether the buffer is alive without keeping it alive.
  std::weak_ptr<media::PixelBuffer> watch = frame;
  frame.reset();
  ASSERT_FALSE(watch.expired()) << "the preview must keep the frame alive";
  // The strong reference lives just inside this if. Held any longer, it would keep the frame alive
  // and spoil the expiry check at the end.
  if (const media::Frame held = watch.lock()) {
    EXPECT_TRUE(held->isLocked()) << "the preview keeps it locked";
  }
  EXPECT_TRUE(near(preview.pixel(3, 3), kBackground));

  // Writing to the picture copies it; the frame itself is never written.
  QImage written = preview;
  // QImage shares its pixels until one holder writes, so setPixel first gives "written" a buffer
  // of its own.
  written.setPixel(3, 3, qRgb(255, 0, 0));
  EXPECT_NE(written.constBits(), base);
  EXPECT_TRUE(near(preview.pixel(3, 3), kBackground));

  QImage copy = preview;
  // The original goes first, to show that the copy alone keeps the frame. The frame is released
  // when the last picture sharing it is gone, and not before.
  preview = QImage();
  EXPECT_FALSE(watch.expired()) << "a copy of the picture holds the frame too";
  copy = QImage();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(render::previewImageFromFrame(nullptr).isNull());
}

TEST(StillImage, IsAnIndependentCopy) {
  media::Frame frame = render::renderCardFrame(redOverBlue(1280, 720), QString(), 1280, 720);
  ASSERT_TRUE(frame);
  const QImage still = render::stillImageFromFrame(frame);
  ASSERT_EQ(still.size(), QSize(1280, 720));
  EXPECT_EQ(still.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_TRUE(near(still.pixel(10, 10), Qt::red));
  EXPECT_TRUE(near(still.pixel(10, 710), Qt::blue));
  std::weak_ptr<media::PixelBuffer> watch = frame;
  frame.reset();
  // This is the opposite of a preview: the frame goes as soon as the caller lets go of it, and the
  // still's pixels can be read afterwards because they are its own.
  EXPECT_TRUE(watch.expired()) << "a still must not hold a pool buffer";
  EXPECT_TRUE(near(still.pixel(10, 10), Qt::red));
  EXPECT_TRUE(render::stillImageFromFrame(nullptr).isNull());
}
