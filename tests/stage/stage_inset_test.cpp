// The camera in a corner over a card: the synthetic pattern camera through the shared capture
// backend (or stand-in device nodes that can be unplugged), a real library folder and the real
// renderer. Each corner and size at its place and unmirrored on the output, the previews
// mirroring the inset alone, Cut and Fade between card, card with inset and camera, the caption
// band kept clear, the camera going away and coming back, and the insets kept in the settings
// while the library document stays as the current reader writes it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "app/library/card_library.h"
#include "app/library/library_document.h"
#include "app/recording/live_camera.h"
#include "app/recording/loop_recorder.h"
#include "app/recording/shared_capture_backend.h"
#include "app/render/camera_inset.h"
#include "app/render/frame_renderer.h"
#include "app/stage/stage.h"
#include "platform/capture/device_discovery.h"
#include "platform/settings/settings.h"
#include "platform/settings/settings_keys.h"
#include "tests/support/stored_library.h"
#include "tests/support/stand_in_cameras.h"

using namespace tamberlo;
using render::CardContent;
using library::CardLibrary;
using recording::LiveCamera;
using render::CameraInset;
using render::InsetCorner;
using render::InsetSize;
using stage::Stage;

namespace {

constexpr int kWaitMs = 20000;

struct Rgb {
  int r, g, b;
  bool near(Rgb o, int tolerance) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
  }
};

std::ostream& operator<<(std::ostream& out, Rgb c) { return out << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

Rgb pixel(const media::Frame& frame, int x, int y) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const uint8_t* p = lock.data() + frame->bytesPerRow() * y + x * 4;
  return {p[2], p[1], p[0]};
}

Rgb pixel(const QImage& image, int x, int y) {
  const QRgb c = image.pixel(x, y);
  return {qRed(c), qGreen(c), qBlue(c)};
}

// The card's background and the pattern camera's first and last colour bars (the top quarter of
// its picture, eight bars from light grey to near black).
constexpr Rgb kBackground{18, 20, 26};
constexpr Rgb kFirstBar{0xC0, 0xC0, 0xC0};
constexpr Rgb kLastBar{0x10, 0x10, 0x10};
constexpr Rgb kThirdBar{0x00, 0xC0, 0xC0};

// Where the design puts the inset in a 1280 × 720 frame: a quarter, a third or two fifths of the
// width, 16:9, 32 pixels (1/40 of the width) from the edges, above `clearBottom` rows.
QRect expectedRect(CameraInset inset, int clearBottom = 0) {
  const double share = inset.size == InsetSize::small ? 0.25 : inset.size == InsetSize::medium ? 1.0 / 3 : 0.4;
  const int w = static_cast<int>(std::lround(1280 * share));
  const int h = static_cast<int>(std::lround(w * 9.0 / 16));
  const bool left = inset.corner == InsetCorner::topLeft || inset.corner == InsetCorner::bottomLeft;
  const bool top = inset.corner == InsetCorner::topLeft || inset.corner == InsetCorner::topRight;
  return {left ? 32 : 1280 - 32 - w, top ? 32 : 720 - 32 - clearBottom - h, w, h};
}

// A point in the inset as a share of its width and height.
QPoint at(const QRect& rect, double x, double y) {
  return {rect.x() + static_cast<int>(rect.width() * x), rect.y() + static_cast<int>(rect.height() * y)};
}

// The camera's picture fills the inset, unmirrored: its first bar on the left, its last on the right.
bool showsCamera(const media::Frame& frame, const QRect& rect) {
  if (!frame) return false;
  const QPoint first = at(rect, 1.0 / 16, 0.12);
  const QPoint last = at(rect, 15.0 / 16, 0.12);
  return pixel(frame, first.x(), first.y()).near(kFirstBar, 14) && pixel(frame, last.x(), last.y()).near(kLastBar, 14);
}

struct Output final : media::FrameSink {
  std::vector<media::Frame> frames;
  std::vector<std::chrono::steady_clock::time_point> times;
  void frameReady(const media::Frame& f) override {
    frames.push_back(f);
    times.push_back(std::chrono::steady_clock::now());
  }
};

Stage::Inset on(InsetCorner corner, InsetSize size) { return Stage::Inset{true, CameraInset{corner, size}}; }

class StageInsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("dev"));
    qputenv("TAMBERLO_LIBRARY_DIR", dir.path().toUtf8());
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
    library = std::make_unique<CardLibrary>(QList<library::Starter>{});
  }
  void TearDown() override {
    stage.reset();
    camera.reset();
    recorder.reset();
  }

  // The pattern camera, or (standIn) a "Desk Camera" whose node can be unplugged.
  void makeCameras(bool standIn = false) {
    if (standIn) {
      plug(true);
      cameras = std::make_shared<recording::SharedCaptureBackend>(
          std::make_shared<tamberlo::testing::StandInCameras>(dir.filePath("dev")));
    } else {
      capture::DiscoveryEnvironment environment;
      environment.devDir = dir.filePath("no-dev").toStdString();
      environment.testCamera = "pattern";
      cameras = std::make_shared<recording::SharedCaptureBackend>(recording::systemCaptureBackend(environment));
    }
    recorder = std::make_unique<recording::LoopRecorder>(cameras);
    camera = std::make_unique<LiveCamera>(cameras, *recorder);
  }

  void makeStage(const CardContent& upNext) {
    if (!camera) makeCameras();
    stage = std::make_unique<Stage>(*library, "video", &out, QSizeF(1280, 720));
    stage->setDraft(upNext);
    stage->attachCamera(*camera);
  }

  void plug(bool in) {
    const QString node = dir.filePath("dev/video0");
    if (in) {
      QFile file(node);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    } else {
      ASSERT_TRUE(QFile::remove(node));
    }
  }

  bool waitForOutput(const std::function<bool(const media::Frame&)>& shows) {
    return QTest::qWaitFor([&] { return !out.frames.empty() && shows(out.frames.back()); }, kWaitMs);
  }

  QTemporaryDir dir;
  std::shared_ptr<recording::SharedCaptureBackend> cameras;
  std::unique_ptr<recording::LoopRecorder> recorder;
  std::unique_ptr<LiveCamera> camera;
  std::unique_ptr<CardLibrary> library;
  std::unique_ptr<Stage> stage;
  Output out;
  const CardContent card{std::nullopt, QString(), std::nullopt};  // the plain background
};

// The camera picture halved for the insets: each pixel within one of the mean of its four, the
// vector columns and the tail alike, for widths that are and are not a multiple of the vector.
TEST(InsetPicture, HalvingAveragesEachBlockOfFour) {
  for (const QSize size : {QSize(1280, 720), QSize(38, 10), QSize(13, 5)}) {
    SCOPED_TRACE(size.width());
    QImage source(size, QImage::Format_ARGB32_Premultiplied);
    uint32_t seed = 12345;
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) {
        seed = seed * 1103515245u + 12345u;
        const int alpha = 128 + int((seed >> 24) & 0x7F);
        source.setPixel(x, y, qRgba(int((seed >> 8) & 0xFF) * alpha / 255, int((seed >> 16) & 0xFF) * alpha / 255,
                                    int(seed & 0xFF) * alpha / 255, alpha));
      }
    const QImage half = render::halvedPicture(source);
    // The stored words: pixel() would undo the premultiplication.
    const auto word = [](const QImage& image, int x, int y) {
      return reinterpret_cast<const uint32_t*>(image.constScanLine(y))[x];
    };
    ASSERT_EQ(half.size(), QSize(size.width() / 2, size.height() / 2));
    int worst = 0;
    for (int y = 0; y < half.height(); ++y)
      for (int x = 0; x < half.width(); ++x)
        for (int shift = 0; shift < 32; shift += 8) {
          const auto channel = [&](int sx, int sy) { return int((word(source, sx, sy) >> shift) & 0xFF); };
          const double mean = (channel(2 * x, 2 * y) + channel(2 * x + 1, 2 * y) + channel(2 * x, 2 * y + 1) +
                               channel(2 * x + 1, 2 * y + 1)) / 4.0;
          worst = std::max(worst, int(std::ceil(std::abs(int((word(half, x, y) >> shift) & 0xFF) - mean))));
        }
    EXPECT_LE(worst, 1);
  }
}

TEST_F(StageInsetTest, EachCornerAndSizeShowsTheCameraThereUnmirroredAndTheCardAroundIt) {
  makeStage(card);
  stage->take(false);
  EXPECT_FALSE(camera->wanted()) << "no inset, no camera";
  for (InsetCorner corner : render::kInsetCorners) {
    for (InsetSize size : render::kInsetSizes) {
      const CameraInset shape{corner, size};
      SCOPED_TRACE(render::insetCornerName(corner).toStdString() + " " + render::insetSizeName(size).toStdString());
      stage->setDraftInset(on(corner, size));
      EXPECT_TRUE(camera->wanted());
      EXPECT_TRUE(stage->draftDiffersFromLive()) << "Up Next differs from On Air by its inset alone";
      stage->take(false);
      EXPECT_EQ(stage->liveInset(), on(corner, size));
      const QRect rect = expectedRect(shape);
      ASSERT_TRUE(waitForOutput([&](const media::Frame& f) { return showsCamera(f, rect); }))
          << camera->status().english().toStdString();
      const media::Frame frame = out.frames.back();
      // The light border along the top edge, and the card just outside every edge.
      const Rgb border = pixel(frame, rect.center().x(), rect.y() + 2);
      EXPECT_GT(border.r + border.g + border.b, 3 * 190) << border;
      for (const QPoint& outside : {QPoint(rect.left() - 6, rect.center().y()), QPoint(rect.right() + 6, rect.center().y()),
                                    QPoint(rect.center().x(), rect.top() - 6), QPoint(rect.center().x(), rect.bottom() + 6)})
        EXPECT_TRUE(pixel(frame, outside.x(), outside.y()).near(kBackground, 2))
            << outside.x() << "," << outside.y() << " " << pixel(frame, outside.x(), outside.y());
      // The rest of the frame is the card's.
      const QPoint far(rect.center().x() < 640 ? 1100 : 180, rect.center().y() < 360 ? 600 : 120);
      EXPECT_TRUE(pixel(frame, far.x(), far.y()).near(kBackground, 2)) << pixel(frame, far.x(), far.y());
    }
  }
}

TEST_F(StageInsetTest, ThePreviewsMirrorTheInsetAloneAndTheOutputNothing) {
  makeStage(CardContent{std::nullopt, "Back soon", std::nullopt});
  const CameraInset shape{InsetCorner::topLeft, InsetSize::large};
  stage->setDraftInset(on(shape.corner, shape.size));
  const QRect rect = expectedRect(shape);
  const auto previewMirrorsInset = [&](const QImage& preview) {
    if (preview.isNull()) return false;
    const double s = preview.width() / 1280.0;
    const QPoint first = at(rect, 1.0 / 16, 0.12), last = at(rect, 15.0 / 16, 0.12);
    return pixel(preview, int(first.x() * s), int(first.y() * s)).near(kLastBar, 20) &&
           pixel(preview, int(last.x() * s), int(last.y() * s)).near(kFirstBar, 20);
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewMirrorsInset(stage->draftPreview()); }, kWaitMs))
      << camera->status().english().toStdString();

  stage->take(false);
  ASSERT_TRUE(waitForOutput([&](const media::Frame& f) { return showsCamera(f, rect); }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewMirrorsInset(stage->livePreview()); }, kWaitMs));
  // The caption reads as it is sent: the preview's caption rows match the output's, reduced, and
  // not their mirror image.
  const QImage preview = stage->livePreview();
  const QImage sent = render::stillImageFromFrame(out.frames.back()).scaled(preview.size(), Qt::IgnoreAspectRatio,
                                                                   Qt::SmoothTransformation);
  const QImage mirroredSent = sent.mirrored(true, false);
  const int top = int(330 * preview.height() / 720.0), bottom = int(400 * preview.height() / 720.0);
  double same = 0, mirrored = 0;
  int count = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = int(preview.width() * 0.55); x < preview.width(); ++x, ++count) {
      const Rgb p = pixel(preview, x, y), a = pixel(sent, x, y), b = pixel(mirroredSent, x, y);
      same += std::abs(p.r - a.r) + std::abs(p.g - a.g) + std::abs(p.b - a.b);
      mirrored += std::abs(p.r - b.r) + std::abs(p.g - b.g) + std::abs(p.b - b.b);
    }
  ASSERT_GT(count, 0);
  EXPECT_LT(same / count, 6.0) << "the card's text in the preview is the card's";
  EXPECT_GT(mirrored / count, 4 * same / count + 6.0) << "the caption rows must tell mirrored from not";
}

TEST_F(StageInsetTest, FadeFromACardToItselfWithTheInsetFadesTheInsetInFromLivePictures) {
  makeStage(card);
  stage->take(false);
  const CameraInset shape{InsetCorner::bottomRight, InsetSize::medium};
  stage->setDraftInset(on(shape.corner, shape.size));
  const QRect rect = expectedRect(shape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera->state() == LiveCamera::State::live; }, kWaitMs));
  const size_t before = out.frames.size();
  stage->take(true);
  ASSERT_TRUE(stage->isFading());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !stage->isFading(); }, 5000));
  ASSERT_TRUE(showsCamera(out.frames.back(), rect));
  // The third colour bar's green rises from the card's to the camera's, through blends of
  // pictures that move (the pattern's moving bar crosses the inset's lower part).
  const QPoint bar = at(rect, 2.5 / 8, 0.12);
  int between = 0;
  std::set<int> moving;
  int lastGreen = 0;
  for (size_t i = before; i < out.frames.size(); ++i) {
    const int green = pixel(out.frames[i], bar.x(), bar.y()).g;
    if (green > 60 && green < 160) ++between;
    EXPECT_GE(green + 12, lastGreen) << "the inset fades in, never out";
    lastGreen = green;
    std::vector<int> row;
    int brightest = -1, best = -1;
    for (int x = rect.left() + 4; x < rect.right() - 4; ++x) {
      const Rgb p = pixel(out.frames[i], x, rect.top() + rect.height() * 3 / 4);
      if (p.r + p.g + p.b > best) best = p.r + p.g + p.b, brightest = x;
    }
    moving.insert(brightest / 4);
  }
  EXPECT_GE(between, 10) << "the inset fades in over the second";
  EXPECT_GE(moving.size(), 8u) << "the fade blends live pictures, not one frozen picture";
  EXPECT_TRUE(pixel(out.frames.back(), 180, 120).near(kBackground, 2));
}

TEST_F(StageInsetTest, CutAndFadeBetweenTheCameraAndACardWithTheInset) {
  makeStage(render::liveCameraContent());
  stage->take(false);
  ASSERT_TRUE(waitForOutput([&](const media::Frame& f) { return pixel(f, 20, 20).near(kFirstBar, 8); }));
  // Up Next: a card with the inset; the camera on air.
  const CameraInset shape{InsetCorner::topRight, InsetSize::small};
  stage->setDraft(card);
  stage->setDraftInset(on(shape.corner, shape.size));
  const QRect rect = expectedRect(shape);
  for (bool fade : {true, false, false, true}) {
    SCOPED_TRACE(fade ? "fade" : "cut");
    const bool toCard = stage->live()->liveCamera;
    stage->take(fade);
    if (fade) ASSERT_TRUE(QTest::qWaitFor([&] { return !stage->isFading(); }, 5000));
    const size_t count = out.frames.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.frames.size() >= count + 3; }, kWaitMs)) << "camera pictures keep coming";
    const media::Frame frame = out.frames.back();
    if (toCard) {
      EXPECT_TRUE(showsCamera(frame, rect));
      EXPECT_TRUE(pixel(frame, 20, 20).near(kBackground, 2)) << "the card around the inset";
    } else {
      EXPECT_TRUE(pixel(frame, 20, 20).near(kFirstBar, 8)) << "the camera full-frame";
      EXPECT_TRUE(pixel(frame, 20, 690).near(Rgb{0x20, 0x30, 0x40}, 8)) << pixel(frame, 20, 690);
    }
    // Over the camera itself no inset is drawn; the card keeps its switch.
    EXPECT_EQ(stage->draft().liveCamera, toCard);
  }
}

TEST_F(StageInsetTest, ABottomInsetSitsAboveTheCaptionBand) {
  QImage red(1280, 720, QImage::Format_ARGB32_Premultiplied);
  red.fill(QColor(255, 0, 0));
  const std::optional<QString> name = library->savePoster(red);
  ASSERT_TRUE(name);
  makeStage(CardContent{name, "Back in five minutes", std::nullopt});
  stage->take(false);
  for (InsetCorner corner : {InsetCorner::bottomLeft, InsetCorner::bottomRight}) {
    SCOPED_TRACE(render::insetCornerName(corner).toStdString());
    stage->setDraftInset(on(corner, InsetSize::large));
    stage->take(false);
    const QRect unclear = expectedRect({corner, InsetSize::large});
    ASSERT_TRUE(waitForOutput([&](const media::Frame& f) {
      const Rgb p = pixel(f, unclear.center().x(), unclear.top() - 40);
      return !p.near(Rgb{255, 0, 0}, 30);  // the inset has risen over this row
    })) << camera->status().english().toStdString();
    const media::Frame frame = out.frames.back();
    // Up the inset's middle column from the bottom: the band (darkened red), a margin of the
    // picture's own red, then the inset with its border.
    const int x = unclear.center().x();
    int y = 719;
    while (y > 0 && pixel(frame, x, y).r < 200 && pixel(frame, x, y).g < 60) --y;
    const int bandTop = y;
    EXPECT_LT(bandTop, 700) << "a band at the bottom";
    EXPECT_GT(bandTop, 500);
    int red = 0;
    while (y > 0 && pixel(frame, x, y).near(Rgb{255, 0, 0}, 6)) --y, ++red;
    EXPECT_GE(red, 26) << "a margin of the card between the band and the inset";
    EXPECT_LE(red, 36);
    const QRect rect = expectedRect({corner, InsetSize::large}, 719 - bandTop);
    EXPECT_TRUE(showsCamera(frame, rect.translated(0, 1))) << "the inset's bars right above the margin";
  }
}

// A text card's caption of two lines moves just out of the way of a large inset, whichever corner
// it is in.
TEST_F(StageInsetTest, ATextCardsCaptionMakesRoomForTheInset) {
  makeStage(CardContent{std::nullopt, "Hello from\nTamberlo", std::nullopt});
  stage->take(false);
  for (InsetCorner corner : render::kInsetCorners) {
    SCOPED_TRACE(render::insetCornerName(corner).toStdString());
    stage->setDraftInset(on(corner, InsetSize::large));
    stage->take(false);
    const QRect rect = expectedRect({corner, InsetSize::large});
    ASSERT_TRUE(waitForOutput([&](const media::Frame& f) { return showsCamera(f, rect); }))
        << camera->status().english().toStdString();
    const media::Frame frame = out.frames.back();
    int text = 0, inInsetRows = 0;
    for (int y = 0; y < 720; y += 2)
      for (int x = 0; x < 1280; x += 2) {
        if (rect.adjusted(-4, -4, 4, 4).contains(x, y)) continue;
        const Rgb p = pixel(frame, x, y);
        if (p.r < 200 || p.g < 200 || p.b < 200) continue;
        ++text;
        if (y >= rect.top() - 4 && y <= rect.bottom() + 4) ++inInsetRows;
      }
    EXPECT_GT(text, 300) << "the caption is drawn";
    EXPECT_EQ(inInsetRows, 0) << "the caption clears the inset's rows";
  }
}

TEST_F(StageInsetTest, ALoopPlaysUnderTheLiveInset) {
  const QString movie = "LOOP.mov";
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "1",
                          "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                          library->loopsDirectory() + "/" + movie});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000));
  ASSERT_EQ(ffmpeg.exitCode(), 0);
  QImage poster(320, 180, QImage::Format_RGB32);
  poster.fill(Qt::darkCyan);
  const std::optional<QString> posterName = library->savePoster(poster);
  ASSERT_TRUE(posterName);
  makeStage(CardContent{posterName, QString(), movie});
  const CameraInset shape{InsetCorner::bottomLeft, InsetSize::small};
  stage->setDraftInset(on(shape.corner, shape.size));
  stage->take(false);
  ASSERT_TRUE(stage->isPlayingLoop());
  const QRect rect = expectedRect(shape);
  ASSERT_TRUE(waitForOutput([&](const media::Frame& f) { return showsCamera(f, rect); })) << camera->status().english().toStdString();
  // The loop moves around the inset (testsrc2 changes from picture to picture) and the inset
  // stays the camera's. Counted until ten different pictures came, not over a fixed number of
  // frames: on a loaded machine the player may repeat a picture while it catches up.
  const size_t from = out.frames.size();
  std::set<uint64_t> loop;
  int withCamera = 0;
  size_t seen = from;
  const auto countNew = [&] {
    for (; seen < out.frames.size(); ++seen) {
      if (showsCamera(out.frames[seen], rect)) ++withCamera;
      uint64_t hash = 0;
      for (int x = 700; x < 1200; x += 7) {
        const Rgb p = pixel(out.frames[seen], x, 300);
        hash = hash * 1000003 + uint64_t(p.r * 65536 + p.g * 256 + p.b);
      }
      loop.insert(hash);
    }
    return loop.size() >= 10 && seen >= from + 30;
  };
  EXPECT_TRUE(QTest::qWaitFor(countNew, kWaitMs)) << "the loop plays under the inset: " << loop.size() << " pictures";
  EXPECT_EQ(withCamera, int(seen - from));
}

TEST_F(StageInsetTest, AnUnpluggedCameraLeavesTheCardAloneAndComesBackInTheCorner) {
  makeCameras(true);
  makeStage(card);
  stage->take(false);
  const CameraInset shape{InsetCorner::bottomLeft, InsetSize::medium};
  stage->setDraftInset(on(shape.corner, shape.size));
  stage->take(false);
  const QRect rect = expectedRect(shape);
  ASSERT_TRUE(waitForOutput([&](const media::Frame& f) { return showsCamera(f, rect); })) << camera->status().english().toStdString();
  const media::Frame alone = render::renderCardFrame(QImage(), QString(), 1280, 720);
  const auto isCardAlone = [&](const media::Frame& f) {
    media::PixelBufferLock a(f, media::kLockReadOnly), b(alone, media::kLockReadOnly);
    for (int y = 0; y < 720; ++y)
      if (std::memcmp(a.data() + y * f->bytesPerRow(), b.data() + y * alone->bytesPerRow(), 1280 * 4) != 0) return false;
    return true;
  };

  plug(false);
  ASSERT_TRUE(waitForOutput(isCardAlone)) << camera->status().english().toStdString();
  EXPECT_TRUE(isCardAlone(stage->liveFrame()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera->status().english() == "Desk Camera went away: plug it back in to go on"; },
                              kWaitMs))
      << camera->status().english().toStdString();
  EXPECT_TRUE(stage->liveInset().on) << "the switch stays on while the camera is away";

  plug(true);
  ASSERT_TRUE(waitForOutput([&](const media::Frame& f) { return showsCamera(f, rect); }))
      << "the inset came back by itself: " << camera->status().english().toStdString();
}

TEST_F(StageInsetTest, TheInsetsLiveInTheSettingsAndTheDocumentIsAsTheReaderWritesIt) {
  makeStage(CardContent{std::nullopt, "Live now", std::nullopt});
  stage->setDraftInset(on(InsetCorner::topLeft, InsetSize::large));
  stage->take(false);
  stage->setDraft(CardContent{std::nullopt, "Up next", std::nullopt});
  stage->setDraftInset(on(InsetCorner::bottomRight, InsetSize::small));
  ASSERT_TRUE(library->flush());

  QByteArray bytes;
  std::optional<library::LibraryDocument> document;
  ASSERT_NO_FATAL_FAILURE(tamberlo::testing::readStoredLibrary(dir.filePath("library.json"), bytes, document));
  const library::Session session = document->sessions.value("video");
  EXPECT_EQ(session.draft, (CardContent{std::nullopt, "Up next", std::nullopt}));
  ASSERT_TRUE(session.live);
  EXPECT_EQ(*session.live, (CardContent{std::nullopt, "Live now", std::nullopt}));
  EXPECT_FALSE(bytes.contains("nset")) << bytes.toStdString();
  EXPECT_FALSE(bytes.contains("orner")) << bytes.toStdString();
  EXPECT_TRUE(Settings::shared().boolean(settings::kInsetOnAir));
  EXPECT_EQ(Settings::shared().string(settings::kInsetOnAirCorner), "top-left");
  EXPECT_EQ(Settings::shared().string(settings::kInsetUpNextSize), "small");

  // A new start restores both sides' insets, and On Air shows its inset again.
  stage.reset();
  camera = std::make_unique<LiveCamera>(cameras, *recorder);
  library = std::make_unique<CardLibrary>(QList<library::Starter>{});
  stage = std::make_unique<Stage>(*library, "video", &out, QSizeF(1280, 720));
  stage->attachCamera(*camera);
  EXPECT_EQ(stage->liveInset(), on(InsetCorner::topLeft, InsetSize::large));
  EXPECT_EQ(stage->draftInset(), on(InsetCorner::bottomRight, InsetSize::small));
  EXPECT_TRUE(camera->wanted());
  ASSERT_TRUE(waitForOutput([&](const media::Frame& f) {
    return showsCamera(f, expectedRect({InsetCorner::topLeft, InsetSize::large}));
  })) << camera->status().english().toStdString();
}

}  // namespace
