// The stage against a real library folder, the real renderer and a real loop movie.
#include "app/stage/stage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "app/library/card_library.h"
#include "app/library/library_document.h"
#include "app/render/frame_renderer.h"
#include "platform/base/atomic_file.h"
#include "tests/support/frame_sinks.h"

using namespace tamberlo;
using render::CardContent;
using library::CardLibrary;
using stage::Stage;

namespace {

struct Output final : media::FrameSink {
  std::vector<media::Frame> frames;
  std::vector<std::chrono::steady_clock::time_point> times;  // when each frame came out
  void frameReady(const media::Frame& f) override {
    frames.push_back(f);
    times.push_back(std::chrono::steady_clock::now());
  }
};

// Blue-channel value of the pixel in the middle of the frame.
int centreBlue(const media::Frame& frame) {
  media::PixelBufferLock lock(frame, media::kLockReadOnly);
  const uint8_t* p = lock.data() + frame->bytesPerRow() * 360 + 640 * 4;
  return p[0];
}

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("TAMBERLO_LIBRARY_DIR", dir.path().toUtf8());
    library = std::make_unique<CardLibrary>(QList<library::Starter>{});
  }

  std::unique_ptr<Stage> makeStage(Output& out) {
    return std::make_unique<Stage>(*library, "video", &out, QSizeF(1280, 720));
  }

  // A solid-colour picture imported into the library.
  QString importColour(Qt::GlobalColor colour) {
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(QString("src-%1.png").arg(int(colour)));
    image.save(path);
    return *library->importImage(path);
  }

  // A one-second 1280 × 720 movie in the library's Loops folder.
  QString makeLoop(const QString& name, double seconds = 1.0) {
    const QString path = library->loopsDirectory() + "/" + name;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=1280x720:rate=30", "-t", QString::number(seconds), "-pix_fmt",
                            "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return name;
  }

  QTemporaryDir dir;
  std::unique_ptr<CardLibrary> library;
};

TEST_F(StageTest, NewSessionStartsWithTheDefaultCardAndStoresIt) {
  Output out;
  auto stage = makeStage(out);
  EXPECT_EQ(stage->draft().caption, "Hello from Tamberlo");
  EXPECT_FALSE(stage->draft().imageFile);
  EXPECT_FALSE(stage->live());
  EXPECT_FALSE(stage->draftPreview().isNull());
  EXPECT_TRUE(out.frames.empty());
  const auto session = library->session("video");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->draft.caption, "Hello from Tamberlo");
  EXPECT_FALSE(session->live);
  EXPECT_TRUE(stage->draftDiffersFromLive());
}

TEST_F(StageTest, CutWithNothingOnAirThenCutSwaps) {
  Output out;
  auto stage = makeStage(out);
  const media::Frame first = stage->draftFrame();
  stage->take(false);
  ASSERT_EQ(out.frames.size(), 1u);
  EXPECT_EQ(out.frames[0], first) << "a Cut sends the already rendered Up Next frame";
  ASSERT_TRUE(stage->live());
  EXPECT_EQ(*stage->live(), stage->draft());
  EXPECT_FALSE(stage->draftDiffersFromLive());

  const CardContent second{std::nullopt, "Second", std::nullopt};
  stage->setDraft(second);
  EXPECT_TRUE(stage->draftDiffersFromLive());
  const media::Frame secondFrame = stage->draftFrame();
  stage->take(false);
  EXPECT_EQ(out.frames.back(), secondFrame);
  EXPECT_EQ(*stage->live(), second);
  EXPECT_EQ(stage->draft().caption, "Hello from Tamberlo") << "Up Next and On Air swap places";
  const auto session = library->session("video");
  ASSERT_TRUE(session && session->live);
  EXPECT_EQ(*session->live, second);
  EXPECT_EQ(session->draft.caption, "Hello from Tamberlo");
}

TEST_F(StageTest, CutSendsThePictureBeforeAnythingIsRenderedOrStored) {
  // What the library holds, and Up Next's frame, at the moment each frame reaches the output.
  std::vector<std::optional<library::Session>> stored;
  std::vector<media::Frame> upNext;
  Stage* stagePointer = nullptr;
  test::FunctionSink sink([&](const media::Frame&) {
    stored.push_back(library->session("video"));
    upNext.push_back(stagePointer->draftFrame());
  });
  Stage stage(*library, "video", &sink, QSizeF(1280, 720));
  stagePointer = &stage;
  const CardContent a{std::nullopt, "A", std::nullopt}, b{std::nullopt, "B", std::nullopt};
  stage.setDraft(a);
  stage.take(false);
  stage.setDraft(b);
  const media::Frame bFrame = stage.draftFrame();
  stage.take(false);

  ASSERT_EQ(stored.size(), 2u);
  ASSERT_TRUE(stored[1]);
  EXPECT_EQ(stored[1]->draft, b) << "the swap was stored before the picture went out";
  EXPECT_EQ(stored[1]->live, a);
  EXPECT_EQ(upNext[1], bFrame) << "the swapped Up Next was rendered before the picture went out";
  // Afterwards both are done, and the document follows by itself.
  EXPECT_EQ(library->session("video"), (library::Session{a, b}));
  EXPECT_NE(stage.draftFrame(), bFrame);
  QFile document(dir.filePath("library.json"));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        document.close();
        if (!document.open(QIODevice::ReadOnly)) return false;
        const auto stored = library::decodeLibraryDocument(document.readAll());
        return stored && stored->sessions.value("video") == library::Session{a, b};
      },
      10000));
}

TEST_F(StageTest, FadeWithNothingOnAirActsAsCut) {
  Output out;
  auto stage = makeStage(out);
  stage->take(true);
  EXPECT_EQ(out.frames.size(), 1u);
  EXPECT_FALSE(stage->isFading());
}

TEST_F(StageTest, FadeBlendsOverOneSecondAndEndsOnTheExactFrame) {
  Output out;
  auto stage = makeStage(out);
  stage->setDraft({importColour(Qt::black), "", std::nullopt});
  stage->take(false);
  stage->setDraft({importColour(Qt::blue), "", std::nullopt});
  const media::Frame target = stage->draftFrame();
  out.frames.clear();
  out.times.clear();

  // The fade's clock starts somewhere inside take(), and the fade ends on the first tick a second
  // or more after that: so it started after (the frame before the last blended one came out
  // - 1 s) and before (the end of take). A frame was blended before it came out and after the
  // frame before it came out, so each frame's moment in the fade is bounded on both sides,
  // however late the machine runs.
  const auto beforeTake = std::chrono::steady_clock::now();
  stage->take(true);
  const auto afterTake = std::chrono::steady_clock::now();
  EXPECT_TRUE(out.frames.empty()) << "no frame at the moment of the command";
  EXPECT_TRUE(stage->isFading());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !stage->isFading(); }, 5000));

  ASSERT_GE(out.frames.size(), 2u);
  EXPECT_LE(out.frames.size(), static_cast<size_t>(Stage::kFadeSeconds * 1000 / Stage::kFadeIntervalMs) + 4)
      << "more frames than the fade's tick can make in a second";
  EXPECT_EQ(out.frames.back(), target) << "the fade ends with the frame rendered before the command";
  // Blue rises monotonically from black towards the target, easing in and out. Where the fade
  // stands at each tenth of its second (a linear fade would stand at 0.1, 0.2, …); between two
  // tenths it lies between their values.
  constexpr double kEased[] = {0, 0.028, 0.104, 0.216, 0.352, 0.5, 0.648, 0.784, 0.896, 0.972, 1};
  using Seconds = std::chrono::duration<double>;
  const size_t n = out.frames.size();
  const auto startedAfter = n >= 3 ? std::max(beforeTake, out.times[n - 3] - std::chrono::seconds(1)) : beforeTake;
  const auto startedBefore = std::min(afterTake, out.times[n - 1] - std::chrono::seconds(1) + std::chrono::milliseconds(1));
  int previous = -1;
  for (size_t i = 0; i + 1 < n; ++i) {
    const int blue = centreBlue(out.frames[i]);
    EXPECT_GE(blue, previous - 1);
    const double latest = std::clamp(Seconds(out.times[i] - startedAfter).count(), 0.0, 1.0);
    const double earliest = i == 0 ? 0.0 : std::clamp(Seconds(out.times[i - 1] - startedBefore).count(), 0.0, 1.0);
    EXPECT_LE(blue, 255 * kEased[static_cast<int>(std::ceil(latest * 10))] + 2)
        << "frame " << i << " blended by " << latest << " s into the fade";
    EXPECT_GE(blue, 255 * kEased[static_cast<int>(std::floor(earliest * 10))] - 2)
        << "frame " << i << " blended after " << earliest << " s into the fade";
    previous = blue;
  }
  EXPECT_EQ(centreBlue(out.frames.back()), 255);
}

TEST_F(StageTest, SecondFadeAndCutDuringAFade) {
  Output out;
  auto stage = makeStage(out);
  const CardContent a{std::nullopt, "A", std::nullopt};
  const CardContent b{std::nullopt, "B", std::nullopt};
  stage->setDraft(a);
  stage->take(false);
  stage->setDraft(b);
  stage->take(true);  // B fading on air, A is Up Next
  QTest::qWait(300);
  ASSERT_TRUE(stage->isFading());
  const media::Frame aFrame = stage->draftFrame();
  stage->take(true);  // fade back towards A from the last blended frame
  EXPECT_EQ(*stage->live(), a);
  EXPECT_EQ(stage->draft(), b);
  QTest::qWait(200);
  const media::Frame bFrame = stage->draftFrame();
  stage->take(false);  // Cut during the second fade shows B at once
  EXPECT_FALSE(stage->isFading());
  EXPECT_EQ(out.frames.back(), bFrame);
  EXPECT_EQ(*stage->live(), b);
  const size_t handedOut = out.frames.size();
  QTest::qWait(200);
  EXPECT_EQ(out.frames.size(), handedOut) << "an abandoned fade hands out nothing more";
  EXPECT_NE(aFrame, bFrame);
}

TEST_F(StageTest, EqualDraftRendersAndStoresNothing) {
  Output out;
  auto stage = makeStage(out);
  QSignalSpy previews(stage.get(), &Stage::draftPreviewChanged);
  const QString document = dir.filePath("library.json");
  const QDateTime before = QFileInfo(document).lastModified();
  QFile::remove(document);
  stage->setDraft(stage->draft());
  EXPECT_EQ(previews.count(), 0);
  EXPECT_FALSE(QFile::exists(document)) << "an equal Up Next must not write the document";
  (void)before;
}

// Refused files change nothing, leave nothing in "Images", and say why in one line.
TEST_F(StageTest, ChooseImageOfWhatIsNoPictureChangesNothingAndSaysWhy) {
  Output out;
  auto stage = makeStage(out);
  QFile fake(dir.filePath("fake.png"));
  ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write("these are notes, not a picture\n");
  fake.close();
  const CardContent before = stage->draft();
  const media::Frame frameBefore = stage->draftFrame();
  for (const QString& name : {QStringLiteral("does-not-exist.png"), QStringLiteral("fake.png")}) {
    SCOPED_TRACE(name.toStdString());
    QSignalSpy problems(stage.get(), &Stage::importProblemChanged);
    std::optional<QString> answer;
    stage->chooseImage(dir.filePath(name), [&](const QString& problem) { answer = problem; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    EXPECT_FALSE(answer->isEmpty());
    EXPECT_FALSE(answer->contains('\n'));
    EXPECT_TRUE(answer->contains(name)) << answer->toStdString();
    EXPECT_EQ(stage->importProblem().english(), *answer);
    EXPECT_EQ(stage->draft(), before);
    EXPECT_EQ(stage->draftFrame(), frameBefore);
    EXPECT_TRUE(QDir(library->imagesDirectory()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  }
}

TEST_F(StageTest, ChooseImageShowsItAndEndsTheLoop) {
  Output out;
  auto stage = makeStage(out);
  stage->setDraft({std::nullopt, "Caption", QString("movie.mov")});
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QString path = dir.filePath("Photo.PNG");
  ASSERT_TRUE(image.save(path, "PNG"));
  std::optional<QString> answer;
  stage->chooseImage(path, [&](const QString& problem) { answer = problem; });
  // Imported off the main thread: nothing has changed yet.
  EXPECT_FALSE(stage->draft().imageFile);
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
  EXPECT_TRUE(answer->isEmpty()) << answer->toStdString();
  EXPECT_TRUE(stage->importProblem().isEmpty());
  ASSERT_TRUE(stage->draft().imageFile);
  EXPECT_TRUE(stage->draft().imageFile->endsWith(".png"));
  EXPECT_EQ(stage->draft().caption, "Caption");
  EXPECT_FALSE(stage->draft().videoFile);
}

// Comparing captions alone would call these equal.
TEST_F(StageTest, UpNextDiffersFromOnAirWhenOnlyThePictureOrOnlyTheLoopDiffers) {
  Output out;
  auto stage = makeStage(out);
  const QString red = importColour(Qt::red);
  const QString blue = importColour(Qt::blue);
  const struct {
    const char* what;
    CardContent onAir;
    CardContent upNext;
  } cases[] = {
      {"picture only", {red, "same", std::nullopt}, {blue, "same", std::nullopt}},
      {"a picture against none", {std::nullopt, "same", std::nullopt}, {red, "same", std::nullopt}},
      {"loop only", {red, "", QString("a.mov")}, {red, "", QString("b.mov")}},
      {"a loop against a still", {red, "", QString("a.mov")}, {red, "", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stage->setDraft(c.onAir);
    if (stage->draftDiffersFromLive()) stage->take(false);
    ASSERT_EQ(stage->live(), c.onAir);
    stage->setDraft(c.onAir);
    EXPECT_FALSE(stage->draftDiffersFromLive());
    stage->setDraft(c.upNext);
    EXPECT_TRUE(stage->draftDiffersFromLive());
    // A Cut puts the other picture or loop on air.
    stage->take(false);
    EXPECT_EQ(stage->live(), c.upNext);
  }
}

// Typing without a pause must not keep Up Next off the disk: a steady stream of edits is stored
// at least every half second. Counted, not timed: the writes over the stream's whole length.
TEST_F(StageTest, SessionIsStoredAtLeastEveryHalfSecondDuringSteadyEdits) {
  Output out;
  auto stage = makeStage(out);
  library->flush();
  const int64_t before = library->documentWrites();
  QElapsedTimer stream;
  stream.start();
  int edits = 0;
  while (stream.elapsed() < 3000) {
    stage->setDraft({std::nullopt, QString("typed %1").arg(++edits), std::nullopt});
    QTest::qWait(10);
  }
  const qint64 lasted = stream.elapsed();
  const int64_t written = library->documentWrites() - before;
  // One write per whole half second of the stream; the last one may still be under way.
  EXPECT_GE(written, lasted / 500 - 1) << edits << " edits over " << lasted << " ms";
  // Folded, not one write per key.
  EXPECT_LT(written, edits / 2);
}

TEST_F(StageTest, LoopCardPlaysOnAirWithPreviewEverySixthFrameAndCutStopsIt) {
  Output out;
  auto stage = makeStage(out);
  const QString movie = makeLoop("LOOP.mov");
  stage->setDraft({importColour(Qt::green), "never shown", movie});
  stage->take(false);
  ASSERT_TRUE(stage->isPlayingLoop());
  QSignalSpy previews(stage.get(), &Stage::livePreviewChanged);
  const size_t start = out.frames.size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return out.frames.size() >= start + 13; }, 10000));
  const size_t loopFrames = out.frames.size() - start;
  // Previews on loop frames 0, 6, 12, …
  EXPECT_EQ(previews.count(), static_cast<int>((loopFrames + 5) / 6));
  for (size_t i = start; i < out.frames.size(); ++i) {
    EXPECT_EQ(out.frames[i]->width(), 1280);
    EXPECT_EQ(out.frames[i]->height(), 720);
  }
  stage->setDraft({std::nullopt, "Still", std::nullopt});
  stage->take(false);
  EXPECT_FALSE(stage->isPlayingLoop());
  const size_t afterCut = out.frames.size();
  QTest::qWait(200);
  EXPECT_EQ(out.frames.size(), afterCut) << "no loop frame after the Cut";
}

TEST_F(StageTest, FadingAwayFromAndToALoopCard) {
  Output out;
  auto stage = makeStage(out);
  const QString movie = makeLoop("FADE.mov");
  const CardContent loopCard{importColour(Qt::green), "", movie};
  stage->setDraft(loopCard);
  const media::Frame poster = stage->draftFrame();
  stage->take(false);  // nothing on air yet: a Cut
  stage->setDraft({std::nullopt, "Still", std::nullopt});
  stage->take(false);
  stage->setDraft(loopCard);
  // Fading to a loop card blends to its poster; the loop starts when the fade ends.
  stage->take(true);
  EXPECT_FALSE(stage->isPlayingLoop());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !stage->isFading(); }, 5000));
  EXPECT_TRUE(stage->isPlayingLoop());
  // The fade ended on the poster; loop frames may already follow it.
  EXPECT_NE(std::find(out.frames.begin(), out.frames.end(), poster), out.frames.end());
  // Fading away from a loop card stops the player at once.
  QTest::qWait(200);
  stage->take(true);
  EXPECT_FALSE(stage->isPlayingLoop());
  EXPECT_TRUE(stage->isFading());
}

TEST_F(StageTest, RestoredLoopCardSendsPosterThenPlays) {
  const QString movie = makeLoop("RESTORED.mov");
  const CardContent loopCard{importColour(Qt::green), "", movie};
  library->setSession("video", {std::nullopt, "Next", std::nullopt}, loopCard);
  Output out;
  auto stage = makeStage(out);
  ASSERT_EQ(out.frames.size(), 1u) << "the poster goes out during construction";
  ASSERT_TRUE(stage->live());
  EXPECT_EQ(*stage->live(), loopCard);
  EXPECT_TRUE(stage->isPlayingLoop());
  ASSERT_TRUE(QTest::qWaitFor([&] { return out.frames.size() >= 5; }, 10000));
}

TEST_F(StageTest, LoopCardWithMissingMovieStaysAStill) {
  Output out;
  auto stage = makeStage(out);
  stage->setDraft({importColour(Qt::green), "", QString("missing.mov")});
  stage->take(false);
  EXPECT_FALSE(stage->isPlayingLoop());
  EXPECT_EQ(out.frames.size(), 1u);
}

// An abandoned fade lets go of its pictures at once, not when the event loop next runs deferred
// deletes (which it never does while calls keep arriving).
TEST_F(StageTest, AnAbandonedOrFinishedFadeFreesItsPicturesAtOnce) {
  Output out;
  auto stage = makeStage(out);
  stage->setDraft({std::nullopt, "A", std::nullopt});
  stage->take(false);
  for (const bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "finished" : "abandoned");
    stage->setDraft({std::nullopt, finish ? "B2" : "B", std::nullopt});
    std::weak_ptr<media::PixelBuffer> target = stage->draftFrame();
    stage->take(true);
    ASSERT_TRUE(stage->isFading());
    if (finish) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !stage->isFading(); }, 5000));
      // On air now, and held as such; the fade's own hold is gone.
      EXPECT_EQ(stage->liveFrame(), target.lock());
      stage->setDraft({std::nullopt, "C2", std::nullopt});
    } else {
      stage->setDraft({std::nullopt, "C", std::nullopt});
    }
    stage->take(false);
    EXPECT_FALSE(stage->isFading());
    out.frames.clear();
    EXPECT_TRUE(target.expired()) << "the fade still holds its target frame";
  }
}

// A loop card whose movie is a FIFO (opening one waits for a writer for ever): it goes on air as
// its poster, says in words that it cannot play, and neither the Cut that follows nor the next
// start with it stored On Air waits for anything.
TEST_F(StageTest, LoopCardWhoseMovieIsAFifoShowsItsPosterAndHangsNothing) {
  const QString fifo = library->loopsDirectory() + "/FIFO.mov";
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const CardContent loopCard{importColour(Qt::green), "", QString("FIFO.mov")};
  for (const bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "restored at start" : "put on air");
    Output out;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<Stage> stage;
    if (restored) {
      library->setSession("video", {std::nullopt, "Next", std::nullopt}, loopCard);
      stage = makeStage(out);
    } else {
      library->setSession("video", {std::nullopt, "Next", std::nullopt}, std::nullopt);
      stage = makeStage(out);
      stage->setDraft(loopCard);
      stage->take(false);
    }
    ASSERT_EQ(out.frames.size(), 1u) << "the poster goes on air";
    const media::Frame poster = out.frames.back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stage->liveProblem().isEmpty(); }, 5000));
    EXPECT_TRUE(stage->liveProblem().contains("Cannot play")) << stage->liveProblem().toStdString();
    EXPECT_TRUE(stage->liveProblem().contains("not a regular file")) << stage->liveProblem().toStdString();
    EXPECT_EQ(stage->liveFrame(), poster);

    stage->setDraft({std::nullopt, "After", std::nullopt});
    stage->take(false);
    EXPECT_FALSE(stage->isPlayingLoop());
    EXPECT_TRUE(stage->liveProblem().isEmpty());
    stage.reset();
    // Far below the 5 s a hung open would be given up after.
    EXPECT_LT(clock.elapsed(), 4000);
  }
}

// A flood of coalesced takes and edits, as remote control makes them: every one changes On Air
// and Up Next at once, but pictures are made once per event-loop turn, and at most one fade
// runs, so nothing piles up however many calls come.
// A coalesced edit reaches the library at once, so an answer that waits for the library's write
// (remote control's) hears when it could not be stored, also the first time after a disk fills.
TEST_F(StageTest, ACoalescedEditIsHandedToTheLibraryBeforeItIsAnswered) {
  Output out;
  auto stage = makeStage(out);
  ASSERT_TRUE(library->flush());
  files::setWriteFaultForTesting([](files::WriteStep step, const std::string&) {
    return step == files::WriteStep::write ? ENOSPC : 0;
  });
  stage->setDraft({std::nullopt, "typed on a full disk", std::nullopt}, Stage::When::Coalesced);
  const auto session = library->session("video");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->draft.caption, "typed on a full disk");
  bool answered = false;
  library->flushThen([&] { answered = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
  EXPECT_TRUE(library->saveProblem().english().contains("the disk is full")) << library->saveProblem().english().toStdString();
  files::setWriteFaultForTesting(nullptr);
  ASSERT_TRUE(library->flush());
  const auto stored = library::decodeLibraryDocument([&] {
    QFile file(dir.filePath("library.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sessions.value("video").draft.caption, "typed on a full disk");
}

TEST_F(StageTest, CoalescedTakesChangeContentAtOnceAndPresentOnlyTheLatest) {
  Output out;
  auto stage = makeStage(out);
  stage->take(false);
  const size_t before = out.frames.size();
  QSignalSpy rendered(stage.get(), &Stage::draftPreviewChanged);
  for (int i = 0; i < 200; ++i) {
    stage->setDraft({std::nullopt, QString("Caption %1").arg(i), std::nullopt}, Stage::When::Coalesced);
    stage->take(i % 2 == 0, Stage::When::Coalesced);
    ASSERT_TRUE(stage->live());
    EXPECT_EQ(stage->live()->caption, QString("Caption %1").arg(i)) << "On Air changes at once";
  }
  EXPECT_EQ(out.frames.size(), before) << "nothing is presented before the event loop turns";
  EXPECT_EQ(rendered.count(), 0);
  EXPECT_TRUE(stage->hasPendingWork());
  QCoreApplication::processEvents();
  EXPECT_FALSE(stage->hasPendingWork());
  EXPECT_EQ(rendered.count(), 1) << "Up Next is rendered once for the whole burst";
  // The last take was a Cut: its picture is on air at once, and no fade runs.
  EXPECT_FALSE(stage->isFading());
  ASSERT_EQ(out.frames.size(), before + 1);
  EXPECT_EQ(stage->liveFrame(), out.frames.back());
  EXPECT_EQ(stage->draft().caption, "Caption 198") << "Up Next swapped with the former On Air";

  // A Fade last: one fade runs, ending on the latest On Air.
  stage->setDraft({std::nullopt, "Faded", std::nullopt}, Stage::When::Coalesced);
  stage->take(false, Stage::When::Coalesced);
  stage->setDraft({std::nullopt, "Faded twice", std::nullopt}, Stage::When::Coalesced);
  stage->take(true, Stage::When::Coalesced);
  QCoreApplication::processEvents();
  EXPECT_TRUE(stage->isFading());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !stage->isFading(); }, 5000));
  EXPECT_EQ(stage->liveFrame(), out.frames.back());
  EXPECT_EQ(stage->live()->caption, "Faded twice");

  // A call made at once first finishes what is pending.
  stage->setDraft({std::nullopt, "Pending", std::nullopt}, Stage::When::Coalesced);
  stage->take(false, Stage::When::Coalesced);
  const size_t beforeNow = out.frames.size();
  stage->take(false);
  EXPECT_FALSE(stage->hasPendingWork());
  EXPECT_EQ(out.frames.size(), beforeNow + 2) << "the pending Cut, then this one";
  EXPECT_EQ(stage->live()->caption, "Faded twice");
}

TEST_F(StageTest, RecordedLoopAndGrabbedStillBecomeUpNextAndSavedCards) {
  Output out;
  auto stage = makeStage(out);
  QImage poster(1280, 720, QImage::Format_RGB32);
  poster.fill(Qt::darkCyan);
  stage->addRecordedLoop(library->loopsDirectory() + "/ABC.mov", poster);
  ASSERT_EQ(library->cards().size(), 1);
  EXPECT_EQ(stage->draft().videoFile, QString("ABC.mov"));
  EXPECT_TRUE(stage->draft().caption.isEmpty());
  EXPECT_EQ(library->cards()[0].content, stage->draft());
  stage->addGrabbedStill(poster);
  ASSERT_EQ(library->cards().size(), 2);
  EXPECT_FALSE(stage->draft().videoFile);
  EXPECT_FALSE(stage->live()) << "neither goes on air by itself";
}

// A loop whose poster cannot be stored makes no card, and its movie does not stay behind.
TEST_F(StageTest, ALoopWhosePosterCannotBeStoredLeavesNothing) {
  Output out;
  auto stage = makeStage(out);
  const CardContent before = stage->draft();
  const QString movie = library->loopsDirectory() + "/ABC.mov";
  QFile file(movie);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("a movie");
  file.close();
  QImage poster(1280, 720, QImage::Format_RGB32);
  poster.fill(Qt::darkCyan);
  files::setWriteFaultForTesting([](files::WriteStep step, const std::string&) {
    return step == files::WriteStep::write ? ENOSPC : 0;
  });
  stage->addRecordedLoop(movie, poster);
  files::setWriteFaultForTesting(nullptr);
  EXPECT_TRUE(library->cards().isEmpty());
  EXPECT_EQ(stage->draft(), before);
  EXPECT_FALSE(QFile::exists(movie));
  EXPECT_TRUE(QDir(library->imagesDirectory()).isEmpty());
}

}  // namespace
