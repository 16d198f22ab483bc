/*
 * Builds the content from one model outward: the constructor makes the model, then the actions,
 * then the sections that take both, and stacks the sections in a column. That order matters,
 * because each step uses objects the step before it made. Afterwards signals carry the changes:
 * the library's renew the card numbers in the previews, the feeder's tell the live section and the
 * cards whether the call is reached. The first show places the focus and starts the camera
 * request, whose answer goes through the inbox to the feeder.
 */
#include "app/shell/content_view.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QAction>
#include <QComboBox>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QLayout>

#include "app/app_log.h"
#include "app/camera/camera_feeder.h"
#include "app/shell/camera_setup_view.h"
#include "app/library/library_notice.h"
#include "app/library/card_library.h"
#include "app/shell/card_list_model.h"
#include "app/shell/library_view.h"
#include "app/shell/live_video_tab.h"
#include "app/shell/loop_recorder_row.h"
#include "app/shell/draft_editor.h"
#include "app/shell/frame_preview.h"
#include "app/shell/card_grid_view.h"
#include "app/shell/command_actions.h"
#include "app/shell/help_page.h"
#include "app/model/app_model.h"
#include "app/model/commands.h"
#include "app/stage/stage.h"
#include "platform/capture/capture_access.h"
#include "platform/ui/style.h"

namespace tamberlo::shell {

ContentView::ContentView(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<model::AppModel>()) {
  // Inside the constructor this local hides the accessor of the same name. The lambdas below that
  // capture it by reference reach the AppModel itself, so they stay usable after the constructor
  // returns.
  model::AppModel& model = *model_;
  // The actions come first: every button below is the face of one. Choose asks for a file over
  // the window, Record Loop records the length the capture row shows.
  commands_ = new CommandActions(
      model.commands(), [this] { liveVideoTab_->editor()->chooseImageFile(); },
      [this] { return liveVideoTab_ ? liveVideoTab_->recorderRow()->seconds() : 0; }, this);
  liveVideoTab_ = new LiveVideoTab(model.videoStage(), model.loopRecorder(), *commands_, kSpacing, this);
  // The Record Loop tooltip names the chosen length.
  connect(liveVideoTab_->recorderRow(), &LoopRecorderRow::secondsChanged, commands_,
          &CommandActions::refresh);
  // While the actions were being made there was no recorder row, so the length callback could only
  // answer 0. Now that the tab exists, this refresh lets them read the real length.
  commands_->refresh();
  QAction* fade = commands_->action(model::Command::fade);
  // A double-click goes through the Fade action instead of calling the stage, so it does nothing
  // while that action is disabled. The lambda copies the pointer, as the local is gone by then.
  libraryView_ = new LibraryView(model.videoStage(), model.library(),
                                          commands_->action(model::Command::saveUpNext),
                                          tr("double-click to fade on air"), [fade] { fade->trigger(); }, this);
  cameraSetup_ = new CameraSetupView(model.feeder(), commands_->action(model::Command::connection),
                                             helpPageAddress(), this);
  cameraSetup_->addPreviewMirror(model.videoStage().previewMirrored(),
                                 [&model](bool mirrored) { model.videoStage().setPreviewMirrored(mirrored); });

  library::CardLibrary& library = model.library();
  // Indexes count from 0 and the numbers shown from 1: the card at index 0 is number 1.
  liveVideoTab_->setCardNumbers(
      [&library](const render::CardContent& content) { return static_cast<int>(library.indexOfContent(content) + 1); });
  // The numbers move when cards are added, moved or deleted.
  connect(&library, &library::CardLibrary::cardsChanged, liveVideoTab_, &LiveVideoTab::describePreviews);

  // On Air says so when what it shows does not reach the call; before the first attempt to
  // connect there is nothing to say yet.
  camera::CameraFeeder& feeder = model.feeder();
  // Kind none counts as reached, which keeps the warning away at first. With any other kind the
  // connection decides: not connected gives false to both views.
  const auto followLink = [this, &feeder] {
    const bool reached = feeder.status().kind == camera::FeederStatus::Kind::none || feeder.isConnected();
    liveVideoTab_->setCameraReached(reached);
    libraryView_->model().setLiveReachesCamera(reached);
  };
  connect(&feeder, &camera::CameraFeeder::statusChanged, this, followLink);
  // The signal tells only of later changes, so the present status is applied once by hand.
  followLink();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);
  column->addWidget(new library::LibraryNotice(model.library(), this));
  column->addWidget(liveVideoTab_);
  column->addWidget(ui::makeDivider(this));
  // The only row with a stretch factor: spare height goes to the cards first.
  column->addWidget(libraryView_, 1);
  column->addWidget(ui::makeDivider(this));
  column->addWidget(cameraSetup_);
  // Less the padding on both sides, the rows get 856 - 2 x 20 = 816.
  setFixedWidth(kWidth);
  orderFocusChain();
}

void ContentView::orderFocusChain() {
  DraftEditor* editor = liveVideoTab_->editor();
  LoopRecorderRow* recorder = liveVideoTab_->recorderRow();
  const QList<QWidget*> chain = {liveVideoTab_->livePreview()->noticeButton(),
                                 editor->chooseImageButton(),
                                 editor->clearButton(),
                                 liveVideoTab_->fadeButton(),
                                 liveVideoTab_->cutButton(),
                                 editor->captionField(),
                                 // A stop only while a conversion runs, which Escape there cancels.
                                 editor->importProblemLabel(),
                                 recorder->cameraPicker(),
                                 recorder->lengthPicker(),
                                 recorder->grabStillButton(),
                                 recorder->recordButton(),
                                 libraryView_->filterField(),
                                 libraryView_->tileSizeSlider(),
                                 libraryView_->saveButton(),
                                 &libraryView_->grid(),
                                 cameraSetup_->connectButton(),
                                 cameraSetup_->installButton(),
                                 cameraSetup_->removeButton(),
                                 cameraSetup_->helpButton()};
  // Each call puts the second widget right after the first, so the pairs must run front to back:
  // A-B, then B-C gives A, B, C.
  for (qsizetype i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

// Defined here, where AppModel is a complete type; the header only declares it, and unique_ptr
// cannot delete it there.
ContentView::~ContentView() = default;

int ContentView::heightForWidth(int width) const {
  return layout() ? layout()->minimumHeightForWidth(width) : QWidget::heightForWidth(width);
}

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again whenever the window is hidden and reshown. Without this flag each would
  // move the focus and ask for the camera again.
  if (appeared_) return;
  appeared_ = true;
  // A person who starts typing at once is writing Up Next's caption.
  QLineEdit* caption = liveVideoTab_->editor()->captionField();
  caption->setFocus(Qt::OtherFocusReason);
  caption->end(false);
  const QUrl help = helpPageAddress();
  // Only a local address can be looked up on disk. A missing page is logged and the start goes on.
  if (help.isLocalFile() && !QFileInfo::exists(help.toLocalFile()))
    app::appLogger("shell").error("help page missing: the installed help (share/tamberlo/help) was not found beside %s",
                                  qUtf8Printable(QCoreApplication::applicationDirPath()));
  requestCameraAccess();
}

void ContentView::requestCameraAccess() {
  // The inbox's address is taken here, on the main thread, so the callback never reads a member
  // from the request's thread; it only passes `this` along. Keeping the returned request ties it
  // to this view, and a second call replaces the one held.
  accessRequest_ = capture::requestAccess([this, inbox = inbox_.address()](bool granted) {
    // The answer comes on the request's thread; the feeder lives on the main thread, as long as
    // this view.
    inbox.post([this, granted] {
      camera::CameraFeeder& feeder = model_->feeder();
      if (granted)
        feeder.connect();
      else
        feeder.accessRefused();
    });
  });
}

}  // namespace tamberlo::shell
