#include "app/model/app_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSocketNotifier>
#include <QUuid>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "app/app_log.h"
#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/library/library_lock.h"
#include "app/library/starter.h"
#include "app/recording/live_camera.h"
#include "app/recording/loop_recorder.h"
#include "app/recording/shared_capture_backend.h"
#include "app/model/commands.h"
#include "app/stage/stage.h"
#include "platform/settings/settings.h"
#include "platform/settings/settings_keys.h"
#include "shared/camera_identity.h"

namespace tamberlo::model {
namespace {

// Read at every request: the live video tab's camera picker may have changed it.
QString rememberedCameraID() { return Settings::shared().string(QString::fromLatin1(settings::kLoopCameraID)); }

// A signal handler may do next to nothing: it writes a byte that the event loop reads.
int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int number) {
  const int savedErrno = errno;
  // The next one of its kind ends the process the default way, should quitting hang.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(number, &fallback, nullptr);
  const char byte = 1;
  (void)!::write(terminationPipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

void AppModel::quitOnTerminationSignals() {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application || terminationPipe[0] >= 0) return;
  if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, application);
  QObject::connect(notifier, &QSocketNotifier::activated, application, [] {
    char bytes[16];
    while (::read(terminationPipe[0], bytes, sizeof bytes) > 0) {
    }
    // exit, not quit: a window may refuse a quit (unsaved edits), but not the system's request.
    QCoreApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

std::shared_ptr<library::LibraryLock> AppModel::claimLibraryFolder() {
  const QString directory = library::CardLibrary::resolveDirectory();
  QString heldBy;
  std::shared_ptr<library::LibraryLock> lock = library::LibraryLock::acquire(directory, &heldBy);
  if (lock) return lock;
  const QByteArray folder = directory.toUtf8(), holder = heldBy.toUtf8();
  // Said twice on purpose: the log may go to the journal, where someone who started the program
  // from a terminal would never look.
  std::fprintf(stderr,
               "tamberlo: the library folder %s is in use by %s (Tamberlo is already running there); "
               "this start changes nothing and exits\n",
               folder.constData(), holder.constData());
  app::appLogger("library").error("library folder %s is in use by %s: this start exits",
                                  folder.constData(), holder.constData());
  return nullptr;
}

AppModel::AppModel(QObject* parent) : QObject(parent) {
  // The order matters: the recorder opens no camera and comes first; the library is read before
  // the stage restores its session, and the stage exists before anything goes on air.
  cameras_ = std::make_shared<recording::SharedCaptureBackend>(recording::systemCaptureBackend());
  loopRecorder_ = std::make_unique<recording::LoopRecorder>(cameras_);
  liveCamera_ = std::make_unique<recording::LiveCamera>(cameras_, *loopRecorder_);
  library_ = std::make_unique<library::CardLibrary>(library::starterCards());
  // Stills and loop posters are stored there: a job is refused before its countdown when they
  // could not be.
  loopRecorder_->setStillFolder(library_->imagesDirectory());
  feeder_ = std::make_shared<camera::CameraFeeder>();
  // The stage goes before the feeder (~AppModel), so its output is there for as long as it is.
  videoStage_ = std::make_unique<stage::Stage>(*library_, library::videoSessionKey, feeder_.get(),
                                        QSizeF(camera::kFrameWidth, camera::kFrameHeight));
  videoStage_->attachCamera(*liveCamera_);
  if (!videoStage_->live()) videoStage_->take(false);
  commands_ = std::make_unique<Commands>(
      *videoStage_, *library_, *loopRecorder_, *feeder_, [this](int seconds) { recordLoopFromCamera(seconds); },
      [this] { grabStillFromCamera(); });
  runLaunchAutomations();
}

AppModel::~AppModel() {
  // The recorder goes first, so no recording is delivered to a stage that is gone; then the
  // stage: its timers and loop player must not outlive the library it reads.
  commands_.reset();
  loopRecorder_.reset();
  liveCamera_.reset();
  videoStage_.reset();
}

void AppModel::runLaunchAutomations() {
  Settings& settings = Settings::shared();
  // A loop recorded at launch goes on air by itself, as a Cut, as soon as it is ready. The still
  // asked for together with it finds the recorder busy and is ignored.
  const qlonglong seconds = settings.integer(QString::fromLatin1(settings::kRecordLoop)).value_or(0);
  if (seconds > 0) {
    QPointer<AppModel> self(this);
    const int loopSeconds = static_cast<int>(std::min<qlonglong>(seconds, std::numeric_limits<int>::max()));
    recordLoopFromCamera(loopSeconds, [self] {
      if (self) self->videoStage().take(false);
    });
  }
  if (settings.boolean(QString::fromLatin1(settings::kGrabStill))) grabStillFromCamera();
}

void AppModel::recordLoopFromCamera(int seconds, std::function<void()> followUp) {
  // Every request draws a new name, so two loops never share a file.
  const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QString::fromUtf8(kMovieExtension);
  const QString movie = QDir(library_->loopsDirectory()).filePath(name);
  QPointer<AppModel> self(this);
  loopRecorder_->record(rememberedCameraID(), seconds, movie,
                        [self, followUp = std::move(followUp)](std::optional<recording::Recording> recording) {
                          if (!self || !recording) return;
                          self->videoStage().addRecordedLoop(recording->movie, recording->poster);
                          if (followUp) followUp();
                        });
}

void AppModel::grabStillFromCamera() {
  QPointer<AppModel> self(this);
  loopRecorder_->grabStill(rememberedCameraID(), [self](std::optional<QImage> picture) {
    if (!self || !picture) return;
    self->videoStage().addGrabbedStill(*picture);
  });
}

}  // namespace tamberlo::model
