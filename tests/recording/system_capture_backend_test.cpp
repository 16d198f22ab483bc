// The system capture backend's failure path, through the synthetic camera: pointed at a movie
// that is missing or is not a movie, the camera cannot be opened, the backend says why in the
// log, and the recorder ends the job at once with its status text.
#include "app/recording/capture_backend.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>


#include "app/recording/loop_recorder.h"
#include "platform/capture/device_discovery.h"
#include "recorder_test_support.h"

using namespace tamberlo;
using namespace tamberlo::recording;
using namespace tamberlo::recording::testing;

namespace {

TEST(SystemCaptureBackend, SyntheticCameraWithoutAPlayableMovieCannotBeOpened) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString corrupt = dir.filePath("corrupt.mov");
  {
    QFile file(corrupt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
  }
  for (const QString& movie : {dir.filePath("missing.mov"), corrupt}) {
    SCOPED_TRACE(movie.toStdString());
    qputenv("TAMBERLO_TEST_CAMERA", movie.toUtf8());
    const QString name = "Test Movie Camera (" + QFileInfo(movie).fileName() + ")";

    auto backend = systemCaptureBackend();
    const auto devices = backend->devices();
    ASSERT_FALSE(devices.empty());
    ASSERT_EQ(devices.front()->localizedName(), name.toStdString());
    dispatch::DispatchQueue queue("test.capture");
    int frames = 0;
    LoopLog log;
    EXPECT_FALSE(backend->openSession(devices.front(), capture::callbackSink([&](const media::SampleBufferRef&) { ++frames; }), &queue));
    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("cannot open " + name.toStdString() + ": ", 0), 0u) << errors[0];

    LoopRecorder recorder;
    int calls = 0;
    bool present = true;
    recorder.record("", 2, dir.filePath("loop.mov"), [&](std::optional<Recording> r) { ++calls, present = r.has_value(); });
    ASSERT_TRUE(waitFor([&] { return calls > 0; }, kJobTimeoutMs));
    EXPECT_FALSE(present);
    EXPECT_EQ(recorder.status().english(), "Could not open " + name);
    EXPECT_TRUE(recorder.state().isIdle());
    EXPECT_FALSE(QFile::exists(dir.filePath("loop.mov")));
    EXPECT_EQ(frames, 0);
  }
  qunsetenv("TAMBERLO_TEST_CAMERA");
}

}  // namespace
