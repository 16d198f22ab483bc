/*
 * Lays out the two previews, the editor and the capture row, and wires them to the stage. Control
 * goes one way and display the other: a click, a shortcut or the editor's submit ends in the
 * stage's take(), and the stage's signals then refresh images, titles and buttons. Whether Up Next
 * differs from On Air is asked of the stage afresh each time, both before a take and when the
 * difference is shown.
 */
#include "app/recording/live_video_tab.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/recording/loop_recorder_row.h"
#include "app/stage/draft_editor.h"
#include "app/stage/frame_preview.h"
#include "app/stage/stage.h"
#include "platform/ui/palette.h"

namespace tamberlo::recording {
namespace {

// Used for the shortcuts and for the tooltips alike, so the help names the keys that work.
const QKeySequence kFadeShortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_Return);
const QKeySequence kCutShortcut(Qt::CTRL | Qt::Key_Return);

// The filled, accent-coloured style of the window's main action; disabled it looks like any other
// disabled button, so only the active and inactive groups change.
void makeProminent(QPushButton* button) {
  QPalette palette = button->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    // Each group takes its own highlight, so the button also follows the theme's look for an
    // inactive window.
    palette.setColor(group, QPalette::Button, palette.color(group, QPalette::Highlight));
    palette.setColor(group, QPalette::ButtonText, palette.color(group, QPalette::HighlightedText));
  }
  button->setPalette(palette);
  // In a dialog, Return presses a default or auto-default button; here Return belongs to the
  // editor, which calls submit().
  button->setDefault(false);
  button->setAutoDefault(false);
}

}  // namespace

LiveVideoTab::LiveVideoTab(stage::Stage& stage, LoopRecorder& recorder, std::function<void(int)> record,
                           std::function<void()> grabStill, int rowSpacing, QWidget* parent)
    : QWidget(parent),
      stage_(stage),
      draftPreview_(new stage::FramePreview(QString::fromUtf8(kUpNext), this)),
      livePreview_(new stage::FramePreview(QString::fromUtf8(kOnAir), this)),
      fade_(new QPushButton(tr("Fade"))),
      cut_(new QPushButton(tr("Cut"))),
      editor_(nullptr),
      recorderRow_(new LoopRecorderRow(recorder, std::move(record), std::move(grabStill), this)) {
  // Shortcuts of their own rather than the buttons': a button's shortcut animates a click and
  // fires 100 ms later, and a Cut from the keyboard must go out at once.
  auto* fadeKey = new QShortcut(kFadeShortcut, this, [this] { take(true); });
  auto* cutKey = new QShortcut(kCutShortcut, this, [this] { take(false); });
  // The keys work wherever the focus is in the window, and also while the buttons are disabled,
  // which is why take() checks for a difference itself.
  fadeKey->setContext(Qt::WindowShortcut);
  cutKey->setContext(Qt::WindowShortcut);
  makeProminent(cut_);
  connect(fade_, &QPushButton::clicked, this, [this] { take(true); });
  connect(cut_, &QPushButton::clicked, this, [this] { take(false); });
  // The editor is handed both buttons, so they must exist by now.
  editor_ = new stage::DraftEditor(stage_, [this] { submit(); }, {fade_, cut_}, rowSpacing, this);

  livePreview_->setHighlight(ui::onAirColor());
  auto* previews = new QHBoxLayout;
  previews->setContentsMargins(0, 0, 0, 0);
  previews->setSpacing(kPreviewSpacing);
  previews->addWidget(draftPreview_, 0, Qt::AlignTop);
  previews->addWidget(livePreview_, 0, Qt::AlignTop);
  previews->addStretch(1);

  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(rowSpacing);
  rows->addLayout(previews);
  rows->addWidget(editor_);
  rows->addWidget(recorderRow_);

  // A change on either side can make the two equal or different, so both signals lead to the same
  // check.
  connect(&stage_, &stage::Stage::draftChanged, this, &LiveVideoTab::showDifference);
  connect(&stage_, &stage::Stage::liveChanged, this, &LiveVideoTab::showDifference);
  connect(&stage_, &stage::Stage::draftPreviewChanged, this,
          [this] { draftPreview_->setImage(stage_.draftPreview()); });
  connect(&stage_, &stage::Stage::livePreviewChanged, this,
          [this] { livePreview_->setImage(stage_.livePreview()); });
  // An empty problem brings back the plain title and clears the tooltip, so this serves both when
  // a problem comes and when it goes.
  auto showLiveProblem = [this] {
    const QString& problem = stage_.liveProblem();
    livePreview_->setTitle(QString::fromUtf8(problem.isEmpty() ? kOnAir : kOnAirCannotPlay));
    livePreview_->setToolTip(problem);
  };
  connect(&stage_, &stage::Stage::liveProblemChanged, this, showLiveProblem);
  // The signals tell only of later changes, so what the stage already holds is fetched once here.
  draftPreview_->setImage(stage_.draftPreview());
  livePreview_->setImage(stage_.livePreview());
  showLiveProblem();
  showDifference();
}

void LiveVideoTab::submit() {
  // Return can be pressed on an unchanged draft; without the check it would put the same content
  // on air again.
  if (stage_.draftDiffersFromLive()) stage_.take(false);
}

void LiveVideoTab::take(bool fade) {
  // A shortcut can arrive in the same event-loop turn that made both sides equal.
  if (stage_.draftDiffersFromLive()) stage_.take(fade);
}

void LiveVideoTab::showDifference() {
  const bool differs = stage_.draftDiffersFromLive();
  draftPreview_->setTitle(QString::fromUtf8(differs ? kUpNext : kUpNextSameAsOnAir));
  // No value takes the highlight off, so only a draft that would change what is on air is marked.
  draftPreview_->setHighlight(differs ? std::optional<QColor>(ui::upNextColor()) : std::nullopt);
  fade_->setEnabled(differs);
  cut_->setEnabled(differs);
  const QString fadeHelp = QStringLiteral("Cross-fade Up Next onto the camera over 1 second (%1)")
                               .arg(kFadeShortcut.toString(QKeySequence::NativeText));
  const QString cutHelp = QStringLiteral("Switch the camera to Up Next instantly (%1)")
                              .arg(kCutShortcut.toString(QKeySequence::NativeText));
  // Starts with its own line break and is empty while the buttons work, so it can be added to
  // either help text as it is.
  const QString why = differs ? QString() : QStringLiteral("\nUp Next is already on air.");
  fade_->setToolTip(fadeHelp + why);
  cut_->setToolTip(cutHelp + why);
}

}  // namespace tamberlo::recording
