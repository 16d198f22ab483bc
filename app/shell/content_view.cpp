#include "app/shell/content_view.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>

#include "app/app_log.h"
#include "app/camera/camera_feeder.h"
#include "app/camera/camera_setup_view.h"
#include "app/library/library_notice.h"
#include "app/library/library_view.h"
#include "app/recording/live_video_tab.h"
#include "app/shell/help_page.h"
#include "app/stage/app_model.h"
#include "app/stage/stage.h"
#include "platform/capture/capture_access.h"
#include "platform/ui/style.h"

namespace tamberlo::shell {

ContentView::ContentView(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<stage::AppModel>()) {
  stage::AppModel& model = *model_;
  liveVideoTab_ = new recording::LiveVideoTab(
      model.videoStage(), model.loopRecorder(),
      [&model](int seconds) { model.recordLoopFromCamera(seconds); }, [&model] { model.grabStillFromCamera(); },
      kSpacing, this);
  libraryView_ = new library::LibraryView(
      model.videoStage(), model.library(), tr("double-click to fade on air"),
      [&model] { model.videoStage().take(true); }, this);
  cameraSetup_ = new camera::CameraSetupView(model.feeder(), helpPageAddress(), this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);
  column->addWidget(new library::LibraryNotice(model.library(), this));
  column->addWidget(liveVideoTab_);
  column->addWidget(ui::makeDivider(this));
  column->addWidget(libraryView_, 1);
  column->addWidget(ui::makeDivider(this));
  column->addWidget(cameraSetup_);
  setFixedWidth(kWidth);
}

ContentView::~ContentView() = default;

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  const QUrl help = helpPageAddress();
  if (help.isLocalFile() && !QFileInfo::exists(help.toLocalFile()))
    app::appLogger("shell").error("help page missing: the installed help (share/tamberlo/help) was not found beside %s",
                                  qUtf8Printable(QCoreApplication::applicationDirPath()));
  requestCameraAccess();
}

void ContentView::requestCameraAccess() {
  QPointer<camera::CameraFeeder> feeder(&model_->feeder());
  accessRequest_ = capture::requestAccess([feeder](bool granted) {
    // The answer may come on any thread: everything it touches lives on the main thread, and the
    // feeder may be gone by the time it gets there.
    QMetaObject::invokeMethod(
        qApp,
        [feeder, granted] {
          if (!feeder) return;
          if (granted)
            feeder->connect();
          else
            feeder->setStatus(QString::fromUtf8(camera::CameraFeeder::kPermissionDenied));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace tamberlo::shell
