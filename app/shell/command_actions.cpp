/*
 * Builds one QAction per command and keeps its words, enabled state, tooltip and check mark in
 * step with model::Commands. Control runs one way: a triggered action calls the command layer, the
 * layer emits changed, and refresh() reads everything back from it, so the actions hold no state
 * of their own that could drift. The constructor depends on its order: make() fills the map that
 * action() reads, and the shortcuts are set before the first refresh(), which writes the key names
 * into tooltips.
 */
#include "app/shell/command_actions.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QKeySequence>
#include <QWidget>

#include "app/shell/number_shortcut.h"
#include "app/recording/loop_recorder.h"
#include "app/stage/stage.h"
#include "platform/ui/action_button.h"
#include "platform/ui/icons.h"

namespace tamberlo::shell {

using model::Command;

namespace {

// The words and tooltips keep the contexts of the views that first showed them, so that the
// translations made for those views hold.
constexpr const char* kEditor = "tamberlo::shell::DraftEditor";
constexpr const char* kLiveVideo = "tamberlo::shell::LiveVideoTab";
constexpr const char* kCapture = "tamberlo::shell::LoopRecorderRow";
constexpr const char* kCards = "tamberlo::shell::LibraryView";
constexpr const char* kSetup = "tamberlo::shell::CameraSetupView";
constexpr const char* kActions = "tamberlo::shell::CommandActions";

// An untranslated string with the context it is looked up in. Keeping the pair as constants and
// translating in shown() means the lookup happens at run time, when a translator can be installed.
struct Text {
  const char* context;
  const char* source;
};

constexpr Text kChooseImage = {kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Choose P&icture or Movie…")};
constexpr Text kChooseImageHelp = {
    kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Pick a picture for Up Next, or a movie to make into a loop card")};
constexpr Text kClearLoop = {kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "C&lear Loop")};
constexpr Text kClearImage = {kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "C&lear Image")};
constexpr Text kClearLoopHelp = {
    kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Make Up Next a caption card without the loop")};
constexpr Text kClearImageHelp = {
    kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Make Up Next a caption card without the picture")};
constexpr Text kMeInTheCorner = {kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Me in the c&orner")};
constexpr Text kMeInTheCornerHelp = {
    kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Show the live camera in a corner over Up Next's card")};
// Matched by position with render::kInsetCorners: entry i here names corner i there, so both lists
// must change together.
constexpr Text kCornerNames[] = {{kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Top left")},
                                 {kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Top right")},
                                 {kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Bottom left")},
                                 {kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Bottom right")}};
// Matched by position with render::kInsetSizes in the same way.
constexpr Text kSizeNames[] = {{kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Small")},
                               {kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Medium")},
                               {kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Large")}};
constexpr Text kCancelImport = {kActions, QT_TRANSLATE_NOOP("tamberlo::shell::CommandActions", "Cancel the Conversion")};
constexpr Text kCancelImportHelp = {
    kEditor, QT_TRANSLATE_NOOP("tamberlo::shell::DraftEditor", "Press Escape here to cancel the conversion")};
constexpr Text kCut = {kLiveVideo, QT_TRANSLATE_NOOP("tamberlo::shell::LiveVideoTab", "C&ut")};
constexpr Text kFade = {kLiveVideo, QT_TRANSLATE_NOOP("tamberlo::shell::LiveVideoTab", "Fa&de")};
constexpr Text kCutHelp = {
    kLiveVideo, QT_TRANSLATE_NOOP("tamberlo::shell::LiveVideoTab", "Switch the camera to Up Next instantly (%1)")};
constexpr Text kFadeHelp = {kLiveVideo, QT_TRANSLATE_NOOP("tamberlo::shell::LiveVideoTab",
                                                          "Cross-fade Up Next onto the camera over 1 second (%1)")};
constexpr Text kGrabStill = {kCapture, QT_TRANSLATE_NOOP("tamberlo::shell::LoopRecorderRow", "&Grab Still")};
constexpr Text kRecordLoop = {kCapture, QT_TRANSLATE_NOOP("tamberlo::shell::LoopRecorderRow", "&Record Loop")};
constexpr Text kRecordingBusy = {kCapture, QT_TRANSLATE_NOOP("tamberlo::shell::LoopRecorderRow", "Recording…")};
constexpr Text kGrabStillHelp = {kCapture, QT_TRANSLATE_NOOP("tamberlo::shell::LoopRecorderRow",
                                                             "Take a still from the camera after a %1-second countdown, "
                                                             "into Up Next and the saved cards.")};
// Two kinds of placeholder: shown() fills %n with the loop length, which also picks the plural
// form, and arg() then fills %1 with the countdown. With a length of 10 the text starts "Record 10
// seconds from the camera after a".
constexpr Text kRecordLoopHelp = {kCapture, QT_TRANSLATE_N_NOOP("tamberlo::shell::LoopRecorderRow",
                                                              "Record %n seconds from the camera after a %1-second "
                                                              "countdown, into Up Next and the saved cards. Cut or Fade "
                                                              "to put the loop on air.")};
constexpr Text kSaveUpNext = {kCards, QT_TRANSLATE_NOOP("tamberlo::shell::LibraryView", "&Save Up Next as Card")};
constexpr Text kSaveUpNextHelp = {kCards, QT_TRANSLATE_NOOP("tamberlo::shell::LibraryView", "Add Up Next to the saved cards")};
constexpr Text kConnect = {kSetup, QT_TRANSLATE_NOOP("tamberlo::shell::CameraSetupView", "Co&nnect")};
constexpr Text kDisconnect = {kSetup, QT_TRANSLATE_NOOP("tamberlo::shell::CameraSetupView", "Disco&nnect")};
constexpr Text kConnectHelp = {
    kActions, QT_TRANSLATE_NOOP("tamberlo::shell::CommandActions", "Find the Tamberlo camera and send it what is On Air")};
constexpr Text kDisconnectHelp = {
    kActions, QT_TRANSLATE_NOOP("tamberlo::shell::CommandActions", "Stop sending pictures to the Tamberlo camera")};
constexpr Text kLoadCamera = {kActions, QT_TRANSLATE_NOOP("tamberlo::shell::CommandActions", "Camera into Up Next")};
constexpr Text kLoadCard = {kActions, QT_TRANSLATE_NOOP("tamberlo::shell::CommandActions", "Card %1 into Up Next")};

// n is for texts containing %n; the default of -1 tells Qt that there is no number to insert.
QString shown(const Text& text, int n = -1) { return QCoreApplication::translate(text.context, text.source, nullptr, n); }

// Reads the key from the action itself, so a tooltip names the shortcut that is really set, in the
// platform's notation.
QString keyName(const QAction* action) { return action->shortcut().toString(QKeySequence::NativeText); }

}  // namespace

// The actions become children of this object, and this object a child of the window, so Qt deletes
// them along with it. `commands` is held by reference only.
CommandActions::CommandActions(model::Commands& commands, std::function<void()> chooseImage,
                               std::function<int()> loopSeconds, QWidget* window)
    : QObject(window),
      commands_(commands),
      loopSeconds_(std::move(loopSeconds)),
      corners_(new QActionGroup(this)),
      sizes_(new QActionGroup(this)) {
  // All commands are made before anything else: action() looks them up with at(), which throws for
  // a command that has no entry yet.
  make(Command::chooseImage, std::move(chooseImage));
  make(Command::clearMedia, [this] { commands_.clearMedia(); });
  make(Command::saveUpNext, [this] { commands_.saveUpNext(); });
  // The argument of take() chooses the fade: false switches at once, true cross-fades.
  make(Command::cut, [this] { commands_.take(false); });
  make(Command::fade, [this] { commands_.take(true); });
  make(Command::grabStill, [this] { commands_.grabStill(); });
  // The length is asked for when the action runs, not when it is made, so a later choice in the
  // capture row counts. Without a callback it is 0.
  make(Command::recordLoop, [this] { commands_.recordLoop(loopSeconds_ ? loopSeconds_() : 0); });
  make(Command::connection, [this] { commands_.toggleConnection(); });
  make(Command::cameraInset, [this] {
    // The new state is derived from the command layer and not from the action, because Qt has
    // already flipped a checkable action's mark by the time it emits triggered.
    commands_.setInset(!commands_.isInsetOn());
    refresh();  // a refused switch shows unchecked again
  });
  make(Command::loadCamera, [this] { commands_.loadCamera(); });
  make(Command::cancelImport, [this] { commands_.cancelImport(); });
  action(Command::cameraInset)->setCheckable(true);
  for (size_t i = 0; i < std::size(render::kInsetCorners); ++i) {
    QAction* corner = corners_->addAction(shown(kCornerNames[i]));
    corner->setCheckable(true);
    // Connected to triggered and not to toggled: refresh() sets the check marks from code, which
    // emits toggled, and must not send the choice back to the command layer as if a person had
    // made it.
    connect(corner, &QAction::triggered, this, [this, i] { commands_.setInsetCorner(render::kInsetCorners[i]); });
  }
  for (size_t i = 0; i < std::size(render::kInsetSizes); ++i) {
    QAction* size = sizes_->addAction(shown(kSizeNames[i]));
    size->setCheckable(true);
    connect(size, &QAction::triggered, this, [this, i] { commands_.setInsetSize(render::kInsetSizes[i]); });
  }
  // Cards count from 1 for people and from 0 in storage and in keysFor(): card 1 gets keysFor(0)
  // and slot 0, card 9 gets keysFor(8) and slot 8. These actions stay out of the command map and
  // are reached through cardAction().
  for (int number = 1; number <= model::Commands::kNumberedCards; ++number) {
    auto* card = new QAction(this);
    card->setShortcut(NumberShortcut::keysFor(number - 1));
    connect(card, &QAction::triggered, this, [this, number] { commands_.loadCard(number); });
    cards_[size_t(number - 1)] = card;
  }

  // The keys must fire at once, anywhere in the window, the caption field included: a Cut from
  // the keyboard is the fastest way a person has to change what the call sees.
  action(Command::cut)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  action(Command::fade)->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return));
  // M for "me"; nothing else in the window takes it, and a line edit leaves it alone.
  action(Command::cameraInset)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  action(Command::loadCamera)->setShortcut(NumberShortcut::cameraKeys());
  // The keys that work throughout the window. Cancelling an import is left out on purpose, since
  // its Escape must not be taken from other widgets.
  QList<QAction*> keys = {action(Command::cut), action(Command::fade), action(Command::cameraInset),
                          action(Command::loadCamera)};
  for (QAction* card : cards_) keys << card;
  for (QAction* key : keys) {
    key->setShortcutContext(Qt::WindowShortcut);
    // A shortcut is live only through a widget that its action has been added to; setting the key
    // and its context alone would do nothing.
    window->addAction(key);
  }
  // A held key loads a card once.
  action(Command::loadCamera)->setAutoRepeat(false);
  for (QAction* card : cards_) card->setAutoRepeat(false);
  // Escape cancels only where the import line has the focus: elsewhere it belongs to menus and
  // dialogs. The import line adds the action to itself.
  action(Command::cancelImport)->setShortcut(QKeySequence(Qt::Key_Escape));
  // With the widget context the key fires only while a widget holding the action has the focus
  // itself, so an Escape typed elsewhere passes by.
  action(Command::cancelImport)->setShortcutContext(Qt::WidgetShortcut);

  action(Command::chooseImage)->setIcon(ui::icon(ui::IconName::photo));
  action(Command::grabStill)->setIcon(ui::icon(ui::IconName::still));
  action(Command::recordLoop)->setIcon(ui::icon(ui::IconName::record));
  // For an action whose words change, the property lists both texts that refresh() switches
  // between. A new wording in refresh() needs its entry here too.
  action(Command::clearMedia)->setProperty(ui::kAlternateTexts, QStringList{shown(kClearImage), shown(kClearLoop)});
  action(Command::recordLoop)->setProperty(ui::kAlternateTexts, QStringList{shown(kRecordLoop), shown(kRecordingBusy)});
  action(Command::connection)->setProperty(ui::kAlternateTexts, QStringList{shown(kConnect), shown(kDisconnect)});

  // Connected once all actions exist, since refresh() reads every one of them. The direct call
  // that follows gives the actions their first words and states without waiting for a change.
  connect(&commands_, &model::Commands::changed, this, &CommandActions::refresh);
  refresh();
}

QList<QAction*> CommandActions::insetCorners() const { return corners_->actions(); }

QList<QAction*> CommandActions::insetSizes() const { return sizes_->actions(); }

// Makes a bare action and files it under its command; the words, tooltip and enabled state come
// from refresh(). A second call for the same command would replace the map's entry while the first
// action lived on as a child.
QAction* CommandActions::make(Command command, std::function<void()> run) {
  auto* made = new QAction(this);
  connect(made, &QAction::triggered, this, [run = std::move(run)] {
    // Calling an empty std::function throws, so a command given no callback, such as a missing
    // chooseImage, does nothing instead.
    if (run) run();
  });
  actions_[command] = made;
  return made;
}

// Recomputes everything from the layer instead of tracking what changed, so it can be called at
// any time and repeated without harm. It sets properties only and runs no command.
void CommandActions::refresh() {
  // An empty whyNot is what makes an action available; the reason and the enabled state therefore
  // cannot contradict each other.
  const auto show = [](QAction* shownAction, const QString& text, const QString& help, const QString& whyNot) {
    shownAction->setText(text);
    shownAction->setEnabled(whyNot.isEmpty());
    // The line break goes in only when there is both a help text and a reason. A card's action has
    // no help, so when disabled it shows the reason alone, without an empty first line; an
    // available Cut shows its help alone.
    shownAction->setToolTip(whyNot.isEmpty() || help.isEmpty() ? help + whyNot : help + QLatin1Char('\n') + whyNot);
    shownAction->setStatusTip(shownAction->toolTip());
  };
  const auto showCommand = [&](Command command, const QString& text, const QString& help) {
    show(action(command), text, help, commands_.whyUnavailable(command));
  };
  // The same command clears a loop or a picture; only its words follow what Up Next holds.
  const bool loop = commands_.upNextIsLoop();
  const int countdown = recording::LoopRecorder::kCountdownSeconds;
  showCommand(Command::chooseImage, shown(kChooseImage), shown(kChooseImageHelp));
  showCommand(Command::clearMedia, shown(loop ? kClearLoop : kClearImage), shown(loop ? kClearLoopHelp : kClearImageHelp));
  showCommand(Command::saveUpNext, shown(kSaveUpNext), shown(kSaveUpNextHelp));
  // The %1 in this help is the shortcut, read back from the action, so changing the key in the
  // constructor changes the tooltip as well.
  showCommand(Command::cut, shown(kCut), shown(kCutHelp).arg(keyName(action(Command::cut))));
  showCommand(Command::fade, shown(kFade), shown(kFadeHelp).arg(keyName(action(Command::fade))));
  showCommand(Command::grabStill, shown(kGrabStill), shown(kGrabStillHelp).arg(countdown));
  // The busy text replaces the label while a loop records; whether the action is enabled is still
  // decided by whyUnavailable().
  showCommand(Command::recordLoop, shown(commands_.loopIsRecording() ? kRecordingBusy : kRecordLoop),
              shown(kRecordLoopHelp, loopSeconds_ ? loopSeconds_() : 0).arg(countdown));
  // Read once, so that the label and the help always describe the same direction.
  const bool connected = commands_.isConnected();
  showCommand(Command::connection, shown(connected ? kDisconnect : kConnect), shown(connected ? kDisconnectHelp : kConnectHelp));
  showCommand(Command::cameraInset, shown(kMeInTheCorner), shown(kMeInTheCornerHelp));
  showCommand(Command::loadCamera, shown(kLoadCamera), QString());
  showCommand(Command::cancelImport, shown(kCancelImport), shown(kCancelImportHelp));
  // Numbered cards have no Command value of their own, so their reason comes from whyNoCard()
  // instead of whyUnavailable().
  for (int number = 1; number <= model::Commands::kNumberedCards; ++number)
    show(cardAction(number), shown(kLoadCard).arg(number), QString(), commands_.whyNoCard(number));

  const stage::Stage::Inset& inset = commands_.stage().draftInset();
  // Also undoes the mark that Qt put on by itself when the layer refused the switch.
  action(Command::cameraInset)->setChecked(inset.on);
  // Corners and sizes are enabled or disabled together. Their check marks are updated either way,
  // so the current place can still be read while it cannot be changed.
  const bool choosable = commands_.insetPlaceChoosable();
  for (size_t i = 0; i < std::size(render::kInsetCorners); ++i) {
    // actions() returns the group's actions in the order they were added, which the constructor
    // took from render::kInsetCorners, so index i means the same corner in both.
    corners_->actions().at(int(i))->setChecked(render::kInsetCorners[i] == inset.shape.corner);
    corners_->actions().at(int(i))->setEnabled(choosable);
  }
  for (size_t i = 0; i < std::size(render::kInsetSizes); ++i) {
    sizes_->actions().at(int(i))->setChecked(render::kInsetSizes[i] == inset.shape.size);
    sizes_->actions().at(int(i))->setEnabled(choosable);
  }
}

}  // namespace tamberlo::shell
