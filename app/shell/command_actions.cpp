#include "app/shell/command_actions.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QWidget>

#include "app/camera/camera_setup_view.h"
#include "app/library/library_view.h"
#include "app/recording/live_video_tab.h"
#include "app/recording/loop_recorder_row.h"
#include "app/stage/draft_editor.h"
#include "platform/ui/icons.h"

namespace tamberlo::shell {

using stage::Command;

CommandActions::CommandActions(stage::Commands& commands, std::function<void()> chooseImage,
                               std::function<int()> loopSeconds, QWidget* window)
    : QObject(window),
      commands_(commands),
      loopSeconds_(std::move(loopSeconds)),
      corners_(new QActionGroup(this)),
      sizes_(new QActionGroup(this)) {
  make(Command::chooseImage, std::move(chooseImage));
  make(Command::clearMedia, [this] { commands_.clearMedia(); });
  make(Command::saveUpNext, [this] { commands_.saveUpNext(); });
  make(Command::cut, [this] { commands_.take(false); });
  make(Command::fade, [this] { commands_.take(true); });
  make(Command::grabStill, [this] { commands_.grabStill(); });
  make(Command::recordLoop, [this] { commands_.recordLoop(loopSeconds_ ? loopSeconds_() : 0); });
  make(Command::connection, [this] { commands_.toggleConnection(); });
  make(Command::cameraInset, [this] {
    commands_.setInset(!commands_.isInsetOn());
    refresh();  // a refused switch shows unchecked again
  });
  action(Command::cameraInset)->setCheckable(true);
  for (size_t i = 0; i < std::size(stage::kInsetCorners); ++i) {
    QAction* corner = corners_->addAction(stage::DraftEditor::tr(stage::DraftEditor::kCornerNames[i]));
    corner->setCheckable(true);
    connect(corner, &QAction::triggered, this, [this, i] { commands_.setInsetCorner(stage::kInsetCorners[i]); });
  }
  for (size_t i = 0; i < std::size(stage::kInsetSizes); ++i) {
    QAction* size = sizes_->addAction(stage::DraftEditor::tr(stage::DraftEditor::kSizeNames[i]));
    size->setCheckable(true);
    connect(size, &QAction::triggered, this, [this, i] { commands_.setInsetSize(stage::kInsetSizes[i]); });
  }

  // The keys must fire at once, anywhere in the window, the caption field included: a Cut from
  // the keyboard is the fastest way a person has to change what the call sees.
  action(Command::cut)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  action(Command::fade)->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return));
  // M for "me"; nothing else in the window takes it, and a line edit leaves it alone.
  action(Command::cameraInset)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  for (QAction* key : {action(Command::cut), action(Command::fade), action(Command::cameraInset)}) {
    key->setShortcutContext(Qt::WindowShortcut);
    window->addAction(key);
  }
  action(Command::chooseImage)->setIcon(ui::icon(ui::IconName::photo));
  action(Command::grabStill)->setIcon(ui::icon(ui::IconName::still));
  action(Command::recordLoop)->setIcon(ui::icon(ui::IconName::record));

  connect(&commands_, &stage::Commands::changed, this, &CommandActions::refresh);
  refresh();
}

QList<QAction*> CommandActions::insetCorners() const { return corners_->actions(); }

QList<QAction*> CommandActions::insetSizes() const { return sizes_->actions(); }

QAction* CommandActions::make(Command command, std::function<void()> run) {
  auto* made = new QAction(this);
  connect(made, &QAction::triggered, this, [run = std::move(run)] {
    if (run) run();
  });
  actions_[command] = made;
  return made;
}

void CommandActions::refresh() {
  const auto show = [this](Command command, const QString& text, const QString& help) {
    QAction* shown = action(command);
    const QString whyNot = commands_.whyUnavailable(command);
    shown->setText(text);
    shown->setEnabled(whyNot.isEmpty());
    shown->setToolTip(whyNot.isEmpty() ? help : help + QLatin1Char('\n') + whyNot);
    shown->setStatusTip(shown->toolTip());
  };
  // The entries say what the window's buttons say, with the same keys underlined.
  using recording::LiveVideoTab;
  using recording::LoopRecorderRow;
  using stage::DraftEditor;
  const bool loop = commands_.upNextIsLoop();
  show(Command::chooseImage, DraftEditor::tr(DraftEditor::kChooseImage), tr("Pick a picture for Up Next, or a movie to make into a loop card"));
  show(Command::clearMedia, DraftEditor::tr(loop ? DraftEditor::kClearLoop : DraftEditor::kClearImage),
       loop ? tr("Make Up Next a caption card without the loop") : tr("Make Up Next a caption card without the picture"));
  show(Command::saveUpNext, library::LibraryView::tr(library::LibraryView::kSaveUpNext),
       tr("Add Up Next to the saved cards"));
  show(Command::cut, LiveVideoTab::tr(LiveVideoTab::kCut), tr("Switch the camera to Up Next instantly"));
  show(Command::fade, LiveVideoTab::tr(LiveVideoTab::kFade), tr("Cross-fade Up Next onto the camera over 1 second"));
  show(Command::grabStill, LoopRecorderRow::tr(LoopRecorderRow::kGrabStill),
       tr("Take a still from the camera, into Up Next and the saved cards"));
  show(Command::recordLoop, LoopRecorderRow::tr(LoopRecorderRow::kRecordLoop),
       tr("Record %n seconds from the camera, into Up Next and the saved cards", nullptr,
          loopSeconds_ ? loopSeconds_() : 0));
  const bool connected = commands_.isConnected();
  using camera::CameraSetupView;
  show(Command::connection, CameraSetupView::tr(connected ? CameraSetupView::kDisconnect : CameraSetupView::kConnect),
       connected ? tr("Stop sending pictures to the Tamberlo camera")
                 : tr("Find the Tamberlo camera and send it what is On Air"));
  show(Command::cameraInset, DraftEditor::tr(DraftEditor::kMeInTheCorner),
       tr("Show the live camera in a corner over Up Next's card"));
  const stage::Stage::Inset& inset = commands_.stage().draftInset();
  action(Command::cameraInset)->setChecked(inset.on);
  const bool choosable = action(Command::cameraInset)->isEnabled() && !commands_.stage().draft().liveCamera;
  for (size_t i = 0; i < std::size(stage::kInsetCorners); ++i) {
    corners_->actions().at(int(i))->setChecked(stage::kInsetCorners[i] == inset.shape.corner);
    corners_->actions().at(int(i))->setEnabled(choosable);
  }
  for (size_t i = 0; i < std::size(stage::kInsetSizes); ++i) {
    sizes_->actions().at(int(i))->setChecked(stage::kInsetSizes[i] == inset.shape.size);
    sizes_->actions().at(int(i))->setEnabled(choosable);
  }
}

}  // namespace tamberlo::shell
