// Figures for the live camera on air, against the real camera extension:
//   - capture to client: from a pattern camera picture's capture time (its timestamp, on the
//     host clock) to its arrival at a camera client, with the camera on air; the pattern runs at
//     29.5 pictures a second, on a clock of its own as a real camera's is, so its pictures meet
//     the virtual camera's 30 Hz tick at every phase (median, p90, p99, max over three runs);
//   - the application's CPU with a 1280 × 720, 30 frames-per-second camera on air: the real
//     tamberlo-app with the test movie camera playing an H.264 movie, and playing an MJPEG movie
//     (FFmpeg's MJPEG decoder, as a USB camera's MJPEG pictures are decoded), beside a still card
//     on air for comparison; % of one core over 10 s, median of three runs;
//   - beside them, in the same run: what FFmpeg's own MJPEG decoder and libswscale to BGRA cost
//     for the same MJPEG movie, per picture and as % of a core at 30 pictures a second, and the
//     application's MJPEG-on-air figure as a multiple of it;
//   - a Fade between the camera and a card, both ways: distinct pictures at the client in the
//     second after the command and the largest gap between them, median of five fades.
// Prints its figures; run from build/bin (it starts the programs beside it).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/recording/live_camera.h"
#include "app/recording/loop_recorder.h"
#include "app/recording/shared_capture_backend.h"
#include "app/model/app_model.h"
#include "app/stage/stage.h"
#include "bench/support/camera_bench_support.h"
#include "bench/support/capture_to_client.h"
#include "bench/support/pattern_latency.h"
#include "bench/support/change_watcher.h"
#include "platform/media/av_support.h"
#include "platform/media/frame.h"
#include "platform/settings/settings.h"

#include <time.h>

using namespace tamberlo;
using bench::cpuSeconds;
using bench::LatencyProbe;
using bench::nowMs;
using bench::patternBarX;
using bench::percentile;

namespace {


double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

void benchLatency(const QString& cameraDir, const QString& workDir) {
  qputenv("TAMBERLO_TEST_CAMERA_FPS", "29.5");
  std::vector<double> all;
  for (int run = 0; run < 3; ++run) {
    qputenv("TAMBERLO_LIBRARY_DIR", (workDir + QString("/latency-%1").arg(run)).toUtf8());
    Settings::shared().useFile(workDir + QString("/latency-%1.ini").arg(run));
    model::AppModel model;
    model.feeder().connect();
    if (!QTest::qWaitFor([&] { return model.feeder().isConnected(); }, 10000))
      bench::fail("latency: camera not reachable: %s", model.feeder().status().english().toUtf8().constData());
    stage::Stage& stage = model.videoStage();
    stage.setDraft(render::liveCameraContent());
    if (!QTest::qWaitFor([&] { return model.liveCamera().state() == recording::LiveCamera::State::live; }, 10000))
      bench::fail("latency: the pattern camera did not go live");
    stage.take(false);

    LatencyProbe probe;
    if (!bench::probeCaptureToClient(model, cameraDir, probe)) bench::fail("latency: no session or client");
    std::lock_guard lock(probe.mutex);
    // Six seconds at 29.5 pictures a second: well over 100 must have been matched.
    if (probe.latencies.size() < 100)
      bench::fail("capture to client, run %d: only %zu camera pictures were matched at the client", run + 1,
                  probe.latencies.size());
    std::printf("capture to client, run %d: %s\n", run + 1, bench::distribution(probe.latencies).c_str());
    all.insert(all.end(), probe.latencies.begin(), probe.latencies.end());
  }
  qunsetenv("TAMBERLO_TEST_CAMERA_FPS");
  std::printf("capture to client (pattern camera at 29.5 Hz on air), 3 runs: %s\n", bench::distribution(all).c_str());
}

void benchFade(const QString& cameraDir, const QString& workDir) {
  qputenv("TAMBERLO_LIBRARY_DIR", (workDir + "/fade").toUtf8());
  Settings::shared().useFile(workDir + "/fade.ini");
  model::AppModel model;
  model.feeder().connect();
  if (!QTest::qWaitFor([&] { return model.feeder().isConnected(); }, 10000))
    bench::fail("fade: camera not reachable: %s", model.feeder().status().english().toUtf8().constData());
  // A pixel in the pattern's last colour bar (dark, still): the moving bar never crosses it.
  bench::ChangeWatcher client(cameraDir, 1200, 90);
  if (!client.ok()) bench::fail("fade: no camera client");
  stage::Stage& stage = model.videoStage();
  // A white picture card on air, the camera Up Next: the client tells pictures apart by one pixel,
  // which must differ enough between the two that every blend step changes it (the pattern's
  // dark against a dark card would leave steps of less than one level).
  QImage white(64, 36, QImage::Format_RGB32);
  white.fill(Qt::white);
  white.save(workDir + "/white.png");
  stage.setDraft({model.library().importImage(workDir + "/white.png"), QString(), std::nullopt});
  stage.take(false);
  stage.setDraft(render::liveCameraContent());
  if (!QTest::qWaitFor([&] { return model.liveCamera().state() == recording::LiveCamera::State::live; }, 10000))
    bench::fail("fade: the pattern camera did not go live");
  QTest::qWait(500);
  struct Direction {
    std::vector<double> distinct, gaps;
  } toCamera, toCard;
  for (int i = 0; i < 10; ++i) {
    const bool intoCamera = stage.draft().liveCamera;
    bench::spinToRandomPhase(0);
    const double start = nowMs();
    stage.take(true);
    bench::spin(1300);
    std::vector<double> changes = client.changesSince(start);
    std::vector<double> inFade;
    for (double t : changes)
      if (t <= start + 1000.0) inFade.push_back(t);
    double gap = 0;
    for (size_t k = 1; k < inFade.size(); ++k) {
      gap = std::max(gap, inFade[k] - inFade[k - 1]);
      if (inFade[k] - inFade[k - 1] > 50 && qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        std::printf("  gap of %.0f ms ending %.0f ms into the fade (at %.1f)\n", inFade[k] - inFade[k - 1], inFade[k] - start, inFade[k]);
    }
    Direction& d = intoCamera ? toCamera : toCard;
    d.distinct.push_back(static_cast<double>(inFade.size()));
    d.gaps.push_back(gap);
    if (inFade.size() < 20) bench::fail("fade: only %zu distinct pictures reached the client in its second", inFade.size());
    bench::spin(300);
  }
  std::printf("fade card -> camera: distinct pictures at the client in 1 s: median %.0f (min %.0f), largest gap: median %.1f ms (max %.1f ms)\n",
              median(toCamera.distinct), *std::min_element(toCamera.distinct.begin(), toCamera.distinct.end()),
              median(toCamera.gaps), *std::max_element(toCamera.gaps.begin(), toCamera.gaps.end()));
  std::printf("fade camera -> card: distinct pictures at the client in 1 s: median %.0f (min %.0f), largest gap: median %.1f ms (max %.1f ms)\n",
              median(toCard.distinct), *std::min_element(toCard.distinct.begin(), toCard.distinct.end()),
              median(toCard.gaps), *std::max_element(toCard.gaps.begin(), toCard.gaps.end()));
}

// The real application with `testCamera` (empty: none) and `arguments`, % of a core over 10 s.
double applicationCpu(const QString& cameraDir, const QString& workDir, const QString& testCamera,
                      const QStringList& arguments, int run) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString home = workDir + QString("/cpu-%1").arg(run);
  QDir().mkpath(home);
  env.insert("TAMBERLO_LIBRARY_DIR", home + "/library");
  env.insert("XDG_CONFIG_HOME", home + "/config");
  env.insert("TAMBERLO_CAMERA_SERVICE_DIR", cameraDir);
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  if (!testCamera.isEmpty()) env.insert("TAMBERLO_TEST_CAMERA", testCamera);
  // A pixel in the test movie's running clock, which changes with nearly every picture.
  bench::ChangeWatcher client(cameraDir, 960, 520);
  if (!client.ok()) bench::fail("cpu: no camera client");
  QProcess app;
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(QCoreApplication::applicationDirPath() + "/tamberlo-app", arguments);
  app.waitForStarted(10000);
  QTest::qWait(4000);  // started, camera open, settled
  const double before = cpuSeconds(app.processId());
  QElapsedTimer wall;
  wall.start();
  QTest::qWait(10000);
  const double used = cpuSeconds(app.processId()) - before;
  const double share = 100.0 * used / (wall.elapsed() / 1000.0);
  // A camera on air changes the picture at the client all the time; a still card does once.
  const size_t changes = client.changesSince(nowMs() - wall.elapsed()).size();
  if (!testCamera.isEmpty() && changes < 100)
    bench::fail("cpu: the camera was not on air (%zu new pictures at the client in 10 s)", changes);
  if (app.state() != QProcess::Running) bench::fail("cpu: tamberlo-app ended early");
  app.terminate();
  app.waitForFinished(10000);
  return share;
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// FFmpeg's own way with the movie: demux, its decoder, libswscale to BGRA into a pooled frame, on
// this thread: as fast as it goes, or `paced` at 30 pictures a second as a camera sends them
// (each picture then finds cold caches and an idle core, as the application's do). CPU ms per
// picture, median of 3 passes over the movie.
double ffmpegDecodeMs(const QString& movie, bool paced = false) {
  namespace av = media::av;
  std::vector<double> passes;
  for (int pass = 0; pass < 3; ++pass) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, movie.toUtf8().constData(), nullptr, nullptr) < 0)
      bench::fail("reference: FFmpeg cannot open %s", movie.toUtf8().constData());
    av::InputFormatPtr input(opened);
    avformat_find_stream_info(input.get(), nullptr);
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) bench::fail("reference: no video stream");
    const AVCodec* codec = avcodec_find_decoder(input->streams[stream]->codecpar->codec_id);
    av::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar);
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) bench::fail("reference: no decoder");
    av::PacketPtr packet(av_packet_alloc());
    av::AVFramePtr picture(av_frame_alloc());
    av::Scaler scaler;
    int pictures = 0;
    const double start = threadCpuMs();
    auto drain = [&] {
      while (avcodec_receive_frame(decoder.get(), picture.get()) == 0) {
        media::Frame out = media::PixelBufferPool::shared().create(camera::kFrameWidth, camera::kFrameHeight).value();
        media::PixelBufferLock lock(out, media::kLockNone);
        if (scaler.configure(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                             camera::kFrameWidth, camera::kFrameHeight, AV_PIX_FMT_BGRA, picture->colorspace,
                             picture->color_range == AVCOL_RANGE_JPEG)) {
          uint8_t* dst[4] = {lock.data(), nullptr, nullptr, nullptr};
          const int stride[4] = {static_cast<int>(out->bytesPerRow()), 0, 0, 0};
          sws_scale(scaler.get(), picture->data, picture->linesize, 0, picture->height, dst, stride);
          ++pictures;
        }
        av_frame_unref(picture.get());
      }
    };
    const double passStart = nowMs();
    int packets = 0;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
      if (paced && packet->stream_index == stream) {
        const double due = passStart + packets++ * (1000.0 / 30);
        while (nowMs() < due) usleep(static_cast<useconds_t>(std::max(1.0, (due - nowMs()) * 1000)));
      }
      if (packet->stream_index == stream) avcodec_send_packet(decoder.get(), packet.get());
      av_packet_unref(packet.get());
      drain();
    }
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    if (pictures < 250) bench::fail("reference: FFmpeg decoded only %d pictures of the 10 s movie", pictures);
    passes.push_back((threadCpuMs() - start) / pictures);
  }
  return median(passes);
}

bool makeMovie(const QString& path, const QStringList& codec) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t",
                                     "10"} + codec + QStringList{path});
  return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
}

void benchCpu(const QString& cameraDir, const QString& workDir) {
  const QString h264 = workDir + "/camera-h264.mov";
  const QString mjpeg = workDir + "/camera-mjpeg.avi";
  if (!makeMovie(h264, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast"}) ||
      !makeMovie(mjpeg, {"-pix_fmt", "yuvj422p", "-c:v", "mjpeg", "-q:v", "4"})) {
    bench::fail("cpu: ffmpeg could not make the test movies");
  }
  struct Case {
    const char* name;
    QString camera;
    QStringList arguments;
  } cases[] = {
      {"a still card on air (no camera)", QString(), {}},
      {"test movie camera, H.264 720p30, on air", h264, {"--camera", "--cut"}},
      {"test movie camera, MJPEG 720p30, on air", mjpeg, {"--camera", "--cut"}},
      {"test movie camera, MJPEG 720p30, on air with a caption", mjpeg, {"--camera", "--caption", "Back in five", "--cut"}},
  };
  int run = 0;
  double mjpegOnAir = 0;
  for (const Case& c : cases) {
    std::vector<double> shares;
    for (int i = 0; i < 3; ++i) shares.push_back(applicationCpu(cameraDir, workDir, c.camera, c.arguments, run++));
    std::printf("application CPU, %s: %.1f %% of a core (median of 3: %.1f, %.1f, %.1f)\n", c.name, median(shares),
                shares[0], shares[1], shares[2]);
    if (&c == &cases[2]) mjpegOnAir = median(shares);
  }
  const double reference = ffmpegDecodeMs(mjpeg);
  const double referenceShare = reference * 30 / 10.0;  // ms a picture at 30 a second, as % of 1000 ms
  std::printf("FFmpeg's own MJPEG decode + libswscale to BGRA, same movie, same run: %.2f ms a picture, %.1f %% of a "
              "core at 30 a second; the application with it on air: %.2fx that (flat out, with caches and clock hot: "
              "the figure to beat)\n",
              reference, referenceShare, mjpegOnAir / referenceShare);
  const double paced = ffmpegDecodeMs(mjpeg, true);
  const double pacedShare = paced * 30 / 10.0;
  std::printf("the same, paced at 30 pictures a second as a camera sends them: %.2f ms a picture, %.1f %% of a core; "
              "the application with it on air: %.2fx that (goal 1.2x: the same work at the same pace)\n",
              paced, pacedShare, mjpegOnAir / pacedShare);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("TAMBERLO_TEST_CAMERA", "pattern");
  QApplication app(argc, argv);
  QTemporaryDir cameraDir, workDir;
  QProcess extension;
  bench::startExtension(extension, cameraDir.path());
  benchLatency(cameraDir.path(), workDir.path());
  benchFade(cameraDir.path(), workDir.path());
  qunsetenv("TAMBERLO_TEST_CAMERA");
  if (argc < 2 || QString(argv[1]) != "--no-cpu") benchCpu(cameraDir.path(), workDir.path());
  extension.terminate();
  extension.waitForFinished(5000);
  return 0;
}
