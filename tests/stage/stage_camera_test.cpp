// The live camera on the stage: the synthetic pattern camera through the shared capture backend,
// a real library folder and the real renderer. Cut and Fade both ways between camera and card,
// the caption over the camera, the mirrored previews, the device closing when unused, and the
// camera's place in Up Next and On Air kept outside the library document.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

#include "app/library/card_library.h"
#include "app/library/library_document.h"
#include "app/recording/live_camera.h"
#include "app/recording/loop_recorder.h"
#include "app/recording/shared_capture_backend.h"
#include "app/render/frame_renderer.h"
#include "app/stage/stage.h"
#include "platform/capture/device_discovery.h"
#include "platform/capture/test_pattern.h"
#include "platform/settings/settings.h"
#include "platform/settings/settings_keys.h"
#include "tests/support/stored_library.h"
#include "tests/support/pattern_bar.h"

using namespace tamberlo;
using render::CardContent;
using library::CardLibrary;
using recording::LiveCamera;
using stage::Stage;

namespace {

constexpr int kWaitMs = 20000;

struct Rgb {
  int r, g, b;
};

Rgb pixel(const media::Frame& frame, int x, int y) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const uint8_t* p = lock.data() + frame->bytesPerRow() * y + x * 4;
  return {p[2], p[1], p[0]};
}

Rgb pixel(const QImage& image, int x, int y) {
  const QRgb c = image.pixel(x, y);
  return {qRed(c), qGreen(c), qBlue(c)};
}

int barX(const media::Frame& frame) { return tamberlo::testing::patternBarX(frame); }

bool isPattern(const media::Frame& frame) {
  // The first colour bar, light grey, at the top left.
  const Rgb p = pixel(frame, 20, 20);
  return std::abs(p.r - 0xC0) < 8 && std::abs(p.g - 0xC0) < 8 && std::abs(p.b - 0xC0) < 8;
}

struct Output final : media::FrameSink {
  std::vector<media::Frame> frames;
  std::vector<std::chrono::steady_clock::time_point> times;
  void frameReady(const media::Frame& f) override {
    frames.push_back(f);
    times.push_back(std::chrono::steady_clock::now());
  }
};

class StageCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("TAMBERLO_LIBRARY_DIR", dir.path().toUtf8());
    Settings::shared().useFile(dir.filePath("settings.ini"));
    Settings::shared().setArguments({});
    capture::DiscoveryEnvironment environment;
    environment.devDir = dir.filePath("no-dev").toStdString();
    environment.testCamera = "pattern";
    cameras = std::make_shared<recording::SharedCaptureBackend>(recording::systemCaptureBackend(environment));
    recorder = std::make_unique<recording::LoopRecorder>(cameras);
    camera = std::make_unique<LiveCamera>(cameras, *recorder);
    library = std::make_unique<CardLibrary>(QList<library::Starter>{});
  }
  void TearDown() override {
    stage.reset();
    camera.reset();
    recorder.reset();
  }

  void makeStage(const CardContent& upNext) {
    stage = std::make_unique<Stage>(*library, "video", &out, QSizeF(1280, 720));
    stage->setDraft(upNext);
    stage->attachCamera(*camera);
  }

  bool waitForLiveCamera() {
    return QTest::qWaitFor([&] { return camera->state() == LiveCamera::State::live; }, kWaitMs);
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

TEST_F(StageCameraTest, CutBothWaysAndTheCameraClosesWhenNothingShowsIt) {
  makeStage(card);
  stage->take(false);
  ASSERT_FALSE(camera->wanted());
  EXPECT_EQ(cameras->openCameras(), 0) << "no camera is opened before it is shown";

  stage->setDraft(render::liveCameraContent());
  EXPECT_TRUE(camera->wanted());
  ASSERT_TRUE(waitForLiveCamera()) << camera->status().english().toStdString();
  EXPECT_EQ(camera->status().english(), "Live from Test Pattern Camera");
  ASSERT_TRUE(QTest::qWaitFor([&] { return stage->draftFrame() && isPattern(stage->draftFrame()); }, kWaitMs));

  // Cut to the camera: every camera picture goes out, and they move.
  stage->take(false);
  EXPECT_TRUE(stage->live()->liveCamera);
  EXPECT_EQ(stage->draft(), card) << "Up Next and On Air swap";
  const size_t before = out.frames.size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return out.frames.size() >= before + 15; }, kWaitMs));
  std::set<int> bars;
  for (size_t i = before; i < out.frames.size(); ++i) {
    ASSERT_TRUE(isPattern(out.frames[i]));
    bars.insert(barX(out.frames[i]));
  }
  EXPECT_GE(bars.size(), 10u) << "the picture on air is live, not one frozen frame";

  // Cut back to the card: the output stops following the camera.
  stage->take(false);
  EXPECT_FALSE(stage->live()->liveCamera);
  EXPECT_TRUE(stage->draft().liveCamera);
  stage->setDraft(card);
  EXPECT_FALSE(camera->wanted());
  const size_t afterCut = out.frames.size();
  EXPECT_FALSE(isPattern(out.frames.back()));
  // Shown nowhere: closed within two seconds (generous here: the machine is busy).
  ASSERT_TRUE(QTest::qWaitFor([&] { return cameras->openCameras() == 0; }, kWaitMs));
  EXPECT_FALSE(camera->isOpen());
  EXPECT_EQ(camera->state(), LiveCamera::State::off);
  EXPECT_EQ(out.frames.size(), afterCut) << "nothing follows the camera once it is off air";
}

TEST_F(StageCameraTest, FadesBlendLiveCameraPicturesBothWays) {
  makeStage(render::liveCameraContent());
  ASSERT_TRUE(waitForLiveCamera());
  // The card on air first, the camera Up Next.
  stage->setDraft(card);
  stage->take(false);
  stage->setDraft(render::liveCameraContent());
  ASSERT_TRUE(waitForLiveCamera());
  const media::Frame cardFrame = stage->liveFrame();

  const size_t start = out.frames.size();
  stage->take(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !stage->isFading(); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return out.frames.size() >= start + 40; }, kWaitMs));
  // Mid-fade pictures: neither the card nor the camera, and the camera's bar moves within them.
  std::set<int> blendedBars;
  int blends = 0;
  for (size_t i = start; i < out.frames.size(); ++i) {
    const Rgb p = pixel(out.frames[i], 20, 20);
    if (p.r > 40 && p.r < 0xB0) {
      ++blends;
      blendedBars.insert(barX(out.frames[i]));
    }
  }
  EXPECT_GE(blends, 10) << "a fade hands out blended pictures";
  EXPECT_GE(blendedBars.size(), 5u) << "the fade blends live camera pictures, not one frozen frame";
  EXPECT_TRUE(isPattern(out.frames.back())) << "the fade ends on the live camera";

  // And back: camera to card, ending on the card's very picture.
  const size_t back = out.frames.size();
  stage->take(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !stage->isFading(); }, kWaitMs));
  QTest::qWait(200);
  ASSERT_GT(out.frames.size(), back + 10);
  std::set<int> fromBars;
  for (size_t i = back; i + 1 < out.frames.size(); ++i) {
    const Rgb p = pixel(out.frames[i], 20, 20);
    if (p.r > 40 && p.r < 0xB0) fromBars.insert(barX(out.frames[i]));
  }
  EXPECT_GE(fromBars.size(), 5u) << "fading away from the camera still blends its live pictures";
  const Rgb last = pixel(out.frames.back(), 20, 20);
  const Rgb expected = pixel(cardFrame, 20, 20);
  EXPECT_EQ(last.r, expected.r);
  EXPECT_EQ(last.b, expected.b);
  EXPECT_FALSE(stage->live()->liveCamera);
}

TEST_F(StageCameraTest, TheCaptionIsDrawnOverTheCameraAndOnlyThePreviewsAreMirrored) {
  makeStage(render::liveCameraContent("Back in five"));
  ASSERT_TRUE(waitForLiveCamera());
  ASSERT_TRUE(QTest::qWaitFor([&] { return stage->draftFrame() && isPattern(stage->draftFrame()); }, kWaitMs));
  const media::Frame frame = stage->draftFrame();
  const media::Frame raw = camera->frame();
  EXPECT_NE(frame.get(), raw.get()) << "the camera's own frame is never written";
  // Above the band the picture is the camera's; the band darkens the bottom as over an image.
  EXPECT_TRUE(isPattern(frame));
  // Looked at beside the pattern's white moving bar, which reaches the bottom: the camera's first
  // pictures have it at the left edge, and the band over white is lighter than this bound.
  int bar = -1;  // left edge of the bar on a row above the band; none while it is off the picture
  for (int x = 0; x < 1280 && bar < 0; ++x) {
    const Rgb p = pixel(frame, x, 300);
    if (p.r > 240 && p.g > 240 && p.b > 240) bar = x;
  }
  const int bandX = bar >= 0 && bar < 640 ? 1275 : 5;
  const Rgb band = pixel(frame, bandX, 715);
  EXPECT_LT(band.r + band.g + band.b, 0x20 + 0x30 + 0x40)
      << "no caption band at the bottom (looked at x = " << bandX << ", the bar is at " << bar << ")";
  // The caption's white text crosses the middle of the band.
  int white = 0;
  for (int y = 620; y < 710; ++y)
    for (int x = 300; x < 980; x += 2) {
      const Rgb p = pixel(frame, x, y);
      if (p.r > 230 && p.g > 230 && p.b > 230) ++white;
    }
  EXPECT_GT(white, 100) << "no caption text in the band";

  // The preview is mirrored: the pattern's last (near black) bar is on the left.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stage->draftPreview().width() == Stage::kCameraPreviewWidth; }, kWaitMs));
  const QImage mirrored = stage->draftPreview();
  EXPECT_LT(pixel(mirrored, 10, 10).r, 0x30);
  EXPECT_GT(pixel(mirrored, mirrored.width() - 10, 10).r, 0xB0);

  // On air: the output is never mirrored, the On Air preview is.
  stage->take(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stage->livePreview().width() == Stage::kCameraPreviewWidth; }, kWaitMs));
  EXPECT_TRUE(isPattern(stage->liveFrame()));
  EXPECT_LT(pixel(stage->livePreview(), 10, 10).r, 0x30);

  stage->setPreviewMirrored(false);
  EXPECT_FALSE(Settings::shared().boolean(settings::kMirrorPreview));
  QTest::qWait(200);
  EXPECT_GT(pixel(stage->livePreview(), 10, 10).r, 0xB0) << "with the mirror off the preview reads as sent";
}

// Up Next's captioned camera frame is made when a Cut takes it, not for every picture: the Cut
// must still put the camera's latest picture on air, under the caption, never an older one.
TEST_F(StageCameraTest, ACutTakesTheCamerasLatestPictureUnderItsCaption) {
  makeStage(card);
  stage->take(false);
  stage->setDraft(render::liveCameraContent("Back in five"));
  ASSERT_TRUE(waitForLiveCamera());
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera->frame() != nullptr; }, kWaitMs));
  const media::Frame first = camera->frame();
  const qint64 seen = camera->framesReceived();
  // Well past the first picture: the bar has moved on since.
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera->framesReceived() >= seen + 10; }, kWaitMs));
  constexpr int kRow = 300;  // above the caption's band
  const auto row = [](const media::Frame& frame) {
    media::PixelBufferLock lock(frame, media::kLockReadOnly);
    const uint8_t* start = lock.data() + frame->bytesPerRow() * kRow;
    return std::vector<uint8_t>(start, start + frame->width() * 4);
  };
  const media::Frame latest = camera->frame();
  ASSERT_NE(row(latest), row(first)) << "the pattern moves between these pictures";
  stage->take(false);
  ASSERT_TRUE(stage->live()->liveCamera);
  const media::Frame onAir = out.frames.back();
  EXPECT_EQ(row(onAir), row(latest)) << "the Cut shows the camera's latest picture";
  EXPECT_NE(onAir.get(), latest.get()) << "the caption goes onto a copy, never onto the camera's frame";
  const Rgb band = pixel(onAir, 20, 700);
  const Rgb under = pixel(latest, 20, 700);
  EXPECT_LT(band.r + band.g + band.b, under.r + under.g + under.b) << "the caption's band darkens the bottom";
}

TEST_F(StageCameraTest, TheCameraSidesLiveInTheSettingsAndTheDocumentLosesNothing) {
  makeStage(card);
  stage->setDraft(render::liveCameraContent("Live now"));
  ASSERT_TRUE(waitForLiveCamera());
  stage->take(false);
  stage->setDraft(render::liveCameraContent("Up next: me"));
  ASSERT_TRUE(library->flush());

  QByteArray bytes;
  std::optional<library::LibraryDocument> document;
  ASSERT_NO_FATAL_FAILURE(tamberlo::testing::readStoredLibrary(dir.filePath("library.json"), bytes, document));
  const library::Session session = document->sessions.value("video");
  EXPECT_EQ(session.draft, (CardContent{std::nullopt, "Up next: me", std::nullopt}));
  ASSERT_TRUE(session.live);
  EXPECT_EQ(*session.live, (CardContent{std::nullopt, "Live now", std::nullopt}));
  EXPECT_FALSE(bytes.contains("amera")) << bytes.toStdString();
  EXPECT_TRUE(Settings::shared().boolean(settings::kCameraUpNext));
  EXPECT_TRUE(Settings::shared().boolean(settings::kCameraOnAir));

  // A new start restores the camera on both sides.
  stage.reset();
  camera = std::make_unique<LiveCamera>(cameras, *recorder);
  library = std::make_unique<CardLibrary>(QList<library::Starter>{});
  stage = std::make_unique<Stage>(*library, "video", &out, QSizeF(1280, 720));
  stage->attachCamera(*camera);
  EXPECT_EQ(stage->draft(), render::liveCameraContent("Up next: me"));
  ASSERT_TRUE(stage->live());
  EXPECT_EQ(*stage->live(), render::liveCameraContent("Live now"));
  EXPECT_TRUE(camera->wanted());
  ASSERT_TRUE(waitForLiveCamera());
  ASSERT_TRUE(QTest::qWaitFor([&] { return isPattern(out.frames.back()); }, kWaitMs));
}

}  // namespace
