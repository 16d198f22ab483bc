#include "app/shell/live_video_tab.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/recording/live_camera.h"
#include "app/shell/loop_recorder_row.h"
#include "app/model/commands.h"
#include "app/shell/draft_editor.h"
#include "app/shell/frame_preview.h"
#include "app/stage/stage.h"
#include "platform/ui/action_button.h"
#include "platform/ui/announcer.h"
#include "platform/ui/palette.h"

namespace tamberlo::shell {
namespace {

// Fade and Cut are the window's main actions: larger than the secondary buttons beside them.
constexpr int kMainActionHeight = 32;
constexpr int kMainActionWidth = 96;

// Cut is drawn as a real accent button: a flat fill of the palette's highlight, adjusted until
// its text reads at 4.5 : 1 (Fusion's gradient over the highlight left white text at about 2 : 1),
// and a ring in the text colour while it has the keyboard focus. Disabled, it looks like any
// other disabled button.
QString accentStyleSheet(const QPalette& palette) {
  const QColor fill = ui::accentFill(palette);
  const QColor text = palette.color(QPalette::Active, QPalette::HighlightedText);
  const QColor ring = palette.color(QPalette::Active, QPalette::WindowText);
  const QColor disabledFill = palette.color(QPalette::Disabled, QPalette::Button);
  const QColor disabledText = palette.color(QPalette::Disabled, QPalette::ButtonText);
  return QStringLiteral(
             "QPushButton { background-color: %1; color: %2; border: 2px solid %1; border-radius: 5px;"
             " padding: 2px 16px; font-weight: 600; }"
             "QPushButton:hover { background-color: %3; border-color: %3; }"
             "QPushButton:pressed { background-color: %4; border-color: %4; }"
             "QPushButton:focus { border-color: %5; }"
             "QPushButton:disabled { background-color: %6; color: %7; border-color: %8; }")
      .arg(fill.name(), text.name(), fill.lighter(112).name(), fill.darker(115).name(), ring.name(),
           disabledFill.name(), disabledText.name(), palette.color(QPalette::Disabled, QPalette::Mid).name());
}

}  // namespace

LiveVideoTab::LiveVideoTab(stage::Stage& stage, recording::LoopRecorder& recorder, const model::CommandActionSource& actions,
                           int rowSpacing, QWidget* parent)
    : QWidget(parent),
      stage_(stage),
      draftPreview_(new FramePreview(tr(kUpNext), this)),
      livePreview_(new FramePreview(tr(kOnAir), this)),
      fade_(new QPushButton),
      cut_(new QPushButton),
      connection_(actions.action(model::Command::connection)),
      editor_(nullptr),
      recorderRow_(new LoopRecorderRow(recorder, actions, this)),
      announcer_(new ui::Announcer(this)) {
  for (QPushButton* button : {fade_, cut_}) {
    button->setObjectName(button == cut_ ? QStringLiteral("cutButton") : QStringLiteral("fadeButton"));
    button->setMinimumSize(kMainActionWidth, kMainActionHeight);
    button->setAutoDefault(false);
  }
  cut_->setStyleSheet(accentStyleSheet(palette()));
  ui::bindButton(fade_, actions.action(model::Command::fade));
  ui::bindButton(cut_, actions.action(model::Command::cut));
  editor_ = new DraftEditor(stage_, actions, {fade_, cut_}, rowSpacing, this);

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

  connect(&stage_, &stage::Stage::draftChanged, this, &LiveVideoTab::showDifference);
  connect(&stage_, &stage::Stage::liveChanged, this, &LiveVideoTab::showDifference);
  // Whoever made the Cut (a key, the menu, a saved card, remote control), a screen-reader user
  // hears what the call sees now.
  connect(&stage_, &stage::Stage::liveChanged, this, [this] {
    if (isVisible()) announcer_->announce(tr("On Air: %1").arg(livePreview_->contentDescription()));
  });
  connect(&stage_, &stage::Stage::draftPreviewChanged, this,
          [this] { draftPreview_->setImage(stage_.draftPreview()); });
  connect(&stage_, &stage::Stage::livePreviewChanged, this,
          [this] { livePreview_->setImage(stage_.livePreview()); });
  auto showLiveProblem = [this] {
    const QString& problem = stage_.liveProblem();
    livePreview_->setTitle(tr(problem.isEmpty() ? kOnAir : kOnAirCannotPlay));
    livePreview_->setToolTip(problem);
  };
  connect(&stage_, &stage::Stage::liveProblemChanged, this, showLiveProblem);
  // The live camera's state (which camera, gone, held by another program) is told in the capture
  // row, beside the camera it is about.
  if (recording::LiveCamera* camera = stage_.camera()) {
    connect(camera, &recording::LiveCamera::statusChanged, recorderRow_,
            [this, camera] { recorderRow_->setCameraNote(camera->status()); });
    recorderRow_->setCameraNote(camera->status());
  }
  draftPreview_->setImage(stage_.draftPreview());
  livePreview_->setImage(stage_.livePreview());
  showLiveProblem();
  showDifference();
}

void LiveVideoTab::setCardNumbers(std::function<int(const render::CardContent&)> cardNumber) {
  cardNumber_ = std::move(cardNumber);
  describePreviews();
}

QString LiveVideoTab::describe(const std::optional<render::CardContent>& content, int cardNumber) {
  if (!content) return tr("Nothing");
  QString kind = content->liveCamera ? tr("Camera")
                 : content->videoFile ? tr("Loop")
                 : content->imageFile ? tr("Picture")
                                      : tr("Caption");
  if (cardNumber > 0) kind = tr("%1 card %2").arg(kind).arg(cardNumber);
  if (content->caption.isEmpty()) return kind;
  // A screen reader reads a short caption whole and the start of a long one.
  constexpr int kSpokenCaption = 120;
  const QString caption = content->caption.size() > kSpokenCaption
                              ? content->caption.left(kSpokenCaption) + QStringLiteral("\u2026")
                              : content->caption;
  return tr("%1, caption “%2”").arg(kind, caption);
}

void LiveVideoTab::describePreviews() {
  const auto number = [this](const std::optional<render::CardContent>& content) {
    return content && cardNumber_ ? cardNumber_(*content) : 0;
  };
  draftPreview_->setContentDescription(describe(stage_.draft(), number(stage_.draft())));
  livePreview_->setContentDescription(describe(stage_.live(), number(stage_.live())));
}

void LiveVideoTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Camera previews are made at the size the boxes show them, on this screen.
  const qreal ratio = devicePixelRatioF();
  stage_.setCameraPreviewSize(QSize(qRound(PreviewBox::kContentWidth * ratio),
                                    qRound(PreviewBox::kContentHeight * ratio)));
}

void LiveVideoTab::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The accent follows a change of palette (a dark desktop scheme switched on at run time).
  if (event->type() == QEvent::PaletteChange) cut_->setStyleSheet(accentStyleSheet(palette()));
}

void LiveVideoTab::setCameraReached(bool reached) {
  if (reached != cameraReached_ && isVisible())
    announcer_->announce(reached ? tr("On Air reaches the camera again") : tr("On Air is not reaching the camera"));
  cameraReached_ = reached;
  livePreview_->setHighlight(reached ? std::optional<QColor>(ui::onAirColor()) : std::nullopt);
  if (reached) {
    livePreview_->setNotice({});
  } else {
    // Only shown while not connected: the action's words are then Connect's.
    livePreview_->setNotice(tr(kNotReachingCamera), connection_->text(), [this] { connection_->trigger(); });
  }
}

void LiveVideoTab::showDifference() {
  describePreviews();
  const bool differs = stage_.draftDiffersFromLive();
  draftPreview_->setTitle(tr(differs ? kUpNext : kUpNextSameAsOnAir));
  draftPreview_->setHighlight(differs ? std::optional<QColor>(ui::upNextColor()) : std::nullopt);
}

}  // namespace tamberlo::shell
