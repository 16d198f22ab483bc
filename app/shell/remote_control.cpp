/*
 * Turns calls from the session bus, or from the command line, into changes of the application
 * model, and reports the model's state back as properties. A bus call enters a capitalised slot,
 * runs the matching lower-case action and passes its result to reply(), which answers once the
 * library has stored the change; invoke() runs the same actions by name and waits for the write
 * instead. Files opened by the desktop come in through an adaptor and are answered after the last
 * one is checked. In the other direction, model signals lead to announceChanges(), which compares
 * a fresh set of properties with the last one and sends the difference. Nothing is reachable or
 * announced on the bus until publish() has succeeded.
 */
#include "app/shell/remote_control.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <memory>

#include "app/app_log.h"
#include "app/camera/camera_feeder.h"
#include "app/library/card_library.h"
#include "app/recording/live_camera.h"
#include "app/recording/loop_recorder.h"
#include "app/shell/content_view.h"
#include "app/shell/main_window.h"
#include "app/model/app_model.h"
#include "app/model/commands.h"
#include "app/stage/stage.h"

namespace tamberlo::shell {
namespace {

// Inclusive: recordLoop() takes 60 and refuses 61.
constexpr int kLongestLoopSeconds = 60;

// Takes only the last part of the error name: "NoCamera" becomes
// "org.tamberlo.Tamberlo.Error.NoCamera".
ActionError error(const char* name, const QString& message) {
  return {QStringLiteral("org.tamberlo.Tamberlo.Error.") + QLatin1String(name), message};
}

// The order decides when more than one member is set: the live camera wins over a movie, and a
// movie over an image. Text is what remains, so content with none of the three also reads "text".
QString kindOf(const render::CardContent& content) {
  if (content.liveCamera) return QStringLiteral("camera");
  if (content.videoFile) return QStringLiteral("loop");
  if (content.imageFile) return QStringLiteral("image");
  return QStringLiteral("text");
}

// "off" means no inset is to be seen, not just that it is switched off: an inset that is on still
// reads "off" while that side is empty or shows the live camera itself.
QString insetOf(const stage::Stage::Inset& inset, const std::optional<render::CardContent>& side) {
  if (!inset.on || !side || side->liveCamera) return QStringLiteral("off");
  return render::insetCornerName(inset.shape.corner) + QLatin1Char(' ') + render::insetSizeName(inset.shape.size);
}

// The position (from 1) of the first saved card showing `content`; 0 for none.
int cardNumberOf(const library::CardLibrary& library, const render::CardContent& content) {
  // An index of -1 for no match becomes 0, and index 2 becomes 3, the number loadCard() takes for
  // the same card.
  return int(library.indexOfContent(content) + 1);
}

// Shared by Open and openFiles(), so that both refuse with the same name and words.
ActionError tooManyFiles(qsizetype count) {
  return error("InvalidArgument",
               QStringLiteral("At most %1 files at a time, not %2").arg(RemoteControl::kMostFilesPerOpen).arg(count));
}

QString liveCameraStateName(recording::LiveCamera::State state) {
  switch (state) {
    case recording::LiveCamera::State::off:
      return QStringLiteral("off");
    case recording::LiveCamera::State::starting:
      return QStringLiteral("starting");
    case recording::LiveCamera::State::live:
      return QStringLiteral("live");
    case recording::LiveCamera::State::unavailable:
      return QStringLiteral("unavailable");
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers that
  // check enum switches can point out a state added later.
  return QStringLiteral("off");
}

// The desktop's way to start, raise and open files in an application by its D-Bus name.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  // Qt finds adaptors among the direct children of the registered object, so the control must be
  // the parent. As its child the adaptor is deleted with it, which keeps control_ valid for the
  // adaptor's life.
  explicit ApplicationAdaptor(RemoteControl* control) : QDBusAbstractAdaptor(control), control_(control) {}

 public slots:
  void Activate(const QVariantMap&) { control_->raiseWindow(); }
  void Open(const QStringList& uris, const QVariantMap&, const QDBusMessage& message) {
    // Answered once the pictures are checked and stored, which happens off the main thread.
    message.setDelayedReply(true);
    // Keeps its own copy of the message, since it may run long after Open has returned. With the
    // delayed reply set Qt sends no answer by itself, so a path that skipped this call would leave
    // the sender waiting for its timeout.
    const auto answer = [message](const std::optional<ActionError>& failure) {
      QDBusConnection::sessionBus().send(failure ? message.createErrorReply(failure->name, failure->message)
                                                 : message.createReply());
    };
    // Counted before anything else is done with them: a refused call costs no more than this.
    if (uris.size() > RemoteControl::kMostFilesPerOpen) {
      answer(tooManyFiles(uris.size()));
      return;
    }
    // Addresses that are not local files are left out without an error of their own. When none
    // remains, the empty list still goes to openFiles(), which answers NotAPicture.
    QStringList paths;
    for (const QString& uri : uris) {
      const QUrl url(uri);
      if (url.isLocalFile()) paths << url.toLocalFile();
    }
    control_->openFiles(paths, answer);
    control_->raiseWindow();
  }
  void ActivateAction(const QString&, const QVariantList&, const QVariantMap&) { control_->raiseWindow(); }

 private:
  RemoteControl* control_;
};

}  // namespace

RemoteControl::RemoteControl(MainWindow& window, QObject* parent)
    : QObject(parent), window_(window), model_(window.content()->model()) {
  // Has to exist before publish() registers the object with ExportAdaptors. It is not kept in a
  // member because the parent owns it.
  new ApplicationAdaptor(this);
  // One handler serves all the signals. It need not know what changed, because announceChanges()
  // finds that out by comparing, so signals that overlap do no harm.
  auto changed = [this] { announceChanges(); };
  connect(&model_.videoStage(), &stage::Stage::draftChanged, this, changed);
  connect(&model_.videoStage(), &stage::Stage::liveChanged, this, changed);
  // The card numbers of Up Next and On Air are positions in the library, so they can change here
  // while neither picture does.
  connect(&model_.library(), &library::CardLibrary::cardsChanged, this, changed);
  connect(&model_.loopRecorder(), &recording::LoopRecorder::stateChanged, this, changed);
  connect(&model_.loopRecorder(), &recording::LoopRecorder::statusChanged, this, changed);
  connect(&model_.feeder(), &camera::CameraFeeder::statusChanged, this, changed);
  connect(&model_.liveCamera(), &recording::LiveCamera::stateChanged, this, changed);
  connect(&model_.liveCamera(), &recording::LiveCamera::statusChanged, this, changed);
  // The starting point for the comparison: without it the first signal would report all properties
  // as changed.
  announced_ = properties();
}

RemoteControl::~RemoteControl() {
  // Set only when both the object and the name were registered, so a failed publish() leaves
  // nothing to undo here.
  if (published_) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    bus.unregisterService(QString::fromLatin1(kServiceName));
  }
}

bool RemoteControl::publish() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    app::appLogger("shell").notice("remote control is off: no session bus (%s)",
                                   qUtf8Printable(bus.lastError().message()));
    return false;
  }
  // The object comes before the name, so that a client that sees the name appear finds the object
  // already there. Only slots are exported as methods: the lower-case actions are plain members
  // and cannot be called from the bus.
  if (!bus.registerObject(QString::fromLatin1(kObjectPath), this,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                              QDBusConnection::ExportAdaptors)) {
    app::appLogger("shell").error("remote control is off: the object could not be registered");
    return false;
  }
  if (!bus.registerService(QString::fromLatin1(kServiceName))) {
    // Takes back the first step, so that a failure leaves no half-published object on the
    // connection.
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    app::appLogger("shell").error("remote control is off: %s (%s)",
                                  "another process holds org.tamberlo.Tamberlo",
                                  qUtf8Printable(bus.lastError().message()));
    return false;
  }
  published_ = true;
  return true;
}

std::optional<ActionError> RemoteControl::cut() {
  // The first argument chooses a fade, false here and true in fade(). A false result means that
  // nothing was switched, which is reported as an error so that a script can tell.
  if (!model_.commands().take(false, stage::Stage::When::Coalesced))
    return error("NothingToSwitch", QStringLiteral("Up Next is the same as On Air: nothing to cut to"));
  return std::nullopt;
}

std::optional<ActionError> RemoteControl::fade() {
  if (!model_.commands().take(true, stage::Stage::When::Coalesced))
    return error("NothingToSwitch", QStringLiteral("Up Next is the same as On Air: nothing to fade to"));
  return std::nullopt;
}

std::optional<ActionError> RemoteControl::loadCard(int index) {
  const QList<library::Card>& cards = model_.library().cards();
  // Cards are numbered from 1: with three saved, 0 and 4 are refused and 3 reads cards[2]. An
  // empty library refuses every number and has its own message, since "1 to 0" would make no
  // sense.
  if (index < 1 || index > cards.size())
    return error("NoSuchCard", cards.isEmpty() ? QStringLiteral("No card %1: there are no saved cards").arg(index)
                                               : QStringLiteral("No card %1: the saved cards are numbered 1 to %2")
                                                     .arg(index)
                                                     .arg(cards.size()));
  model_.videoStage().setDraft(cards[index - 1].content, stage::Stage::When::Coalesced);
  return std::nullopt;
}

std::optional<ActionError> RemoteControl::loadCardById(const QString& id) {
  // Text that is not a UUID gives a null QUuid. The isNull() test below keeps that from matching a
  // card whose own id is null.
  const QUuid wanted(id);
  const QList<library::Card>& cards = model_.library().cards();
  for (qsizetype i = 0; i < cards.size(); ++i)
    if (!wanted.isNull() && cards[i].id == wanted) return loadCard(int(i + 1));
  return error("NoSuchCard", QStringLiteral("No saved card has the id %1").arg(id));
}

std::optional<ActionError> RemoteControl::loadCamera() {
  // Up Next would only say "Camera unavailable": refused, so that a script or a shortcut learns
  // at once that there is nothing to show. The list follows plugging; it is looked at again
  // here in case no watch runs.
  recording::LoopRecorder& recorder = model_.loopRecorder();
  if (recorder.cameras().isEmpty()) recorder.refreshCameras();
  if (recorder.cameras().isEmpty()) return error("NoCamera", QString::fromUtf8(recording::LiveCamera::kNoCamera));
  if (!model_.videoStage().draft().liveCamera)
    model_.videoStage().setDraft(render::liveCameraContent(), stage::Stage::When::Coalesced);
  return std::nullopt;
}

std::optional<ActionError> RemoteControl::takeCard(int index, bool fadeIn) {
  // Loading and taking are two steps, and the second does not undo the first: when the card is
  // already on air the answer is NothingToSwitch, yet Up Next now holds that card.
  if (auto failed = loadCard(index)) return failed;
  if (!model_.commands().take(fadeIn, stage::Stage::When::Coalesced))
    return error("NothingToSwitch", QStringLiteral("Card %1 is already on air").arg(index));
  return std::nullopt;
}

std::optional<ActionError> RemoteControl::setCaption(const QString& text) {
  // A copy of Up Next with only the caption replaced, so the picture or live camera under it
  // stays. An empty text clears the caption.
  render::CardContent content = model_.videoStage().draft();
  if (content.videoFile) return error("NotForLoops", QStringLiteral("Up Next is a loop: loops play without a caption"));
  // QString counts UTF-16 units, so a character outside the basic plane, such as most emoji,
  // counts as two towards the limit.
  if (text.size() > render::kCaptionLimit)
    return error("InvalidArgument", QStringLiteral("A caption has at most %1 characters, not %2")
                                        .arg(render::kCaptionLimit)
                                        .arg(text.size()));
  content.caption = text;
  model_.videoStage().setDraft(content, stage::Stage::When::Coalesced);
  return std::nullopt;
}

std::optional<ActionError> RemoteControl::recordLoop(int seconds) {
  if (seconds < 1 || seconds > kLongestLoopSeconds)
    return error("InvalidArgument", QStringLiteral("A loop lasts 1 to %1 seconds, not %2").arg(kLongestLoopSeconds).arg(seconds));
  // Must come before the start: refusedStart() takes a recorder that is not idle as success, so a
  // job already running would pass for the new one.
  if (auto refused = refusedCapture()) return refused;
  model_.commands().recordLoop(seconds);
  // Success means that the recording has started, not that the loop is finished.
  return refusedStart();
}

std::optional<ActionError> RemoteControl::grabStill() {
  if (auto refused = refusedCapture()) return refused;
  model_.commands().grabStill();
  return refusedStart();
}

// A job that did not start was refused for want of a camera or of room to store what it makes;
// the recorder's status has the words either way.
std::optional<ActionError> RemoteControl::refusedStart() const {
  const recording::LoopRecorder& recorder = model_.loopRecorder();
  // Meaningful only straight after a start from idle, when a busy recorder can only be busy with
  // the new job.
  if (!recorder.state().isIdle()) return std::nullopt;
  return error(recorder.cameras().isEmpty() ? "NoCamera" : "CannotSave", recorder.status().english());
}

std::optional<ActionError> RemoteControl::setInset(bool on, const QString& cornerName, const QString& sizeName) {
  stage::Stage& stage = model_.videoStage();
  // Edited as a copy and set at the end, so a wrong corner or size is refused with nothing
  // changed, even when the other name was good.
  stage::Stage::Inset inset = stage.draftInset();
  if (!cornerName.isEmpty()) {
    const auto corner = render::insetCornerNamed(cornerName);
    if (!corner)
      return error("InvalidArgument",
                   QStringLiteral("A corner is top-left, top-right, bottom-left or bottom-right, not %1").arg(cornerName));
    inset.shape.corner = *corner;
  }
  if (!sizeName.isEmpty()) {
    const auto size = render::insetSizeNamed(sizeName);
    if (!size) return error("InvalidArgument", QStringLiteral("A size is small, medium or large, not %1").arg(sizeName));
    inset.shape.size = *size;
  }
  // Checked only when the inset goes from off to on. One that is on already can be moved or
  // resized with no camera listed.
  if (on && !inset.on) {
    if (model_.loopRecorder().cameras().isEmpty())
      return error("NoCamera", QString::fromUtf8(recording::LoopRecorder::kNoCamera));
    if (stage.draft().liveCamera)
      return error("NotForCamera", QStringLiteral("Up Next shows the camera already: the corner is for cards"));
  }
  // The shape is stored whatever `on` says: off with "top-left" keeps that corner for the next
  // time the inset is switched on without a name.
  inset.on = on;
  stage.setDraftInset(inset, stage::Stage::When::Coalesced);
  return std::nullopt;
}

std::optional<ActionError> RemoteControl::refusedCapture() const {
  const recording::LoopRecorder& recorder = model_.loopRecorder();
  if (!recorder.state().isIdle())
    return error("RecorderBusy", QStringLiteral("The recorder is busy: %1")
                                     .arg(recorder.stateText()));
  return std::nullopt;
}

std::optional<ActionError> RemoteControl::invoke(const QString& method, const QVariantList& arguments) {
  return orUnsaved(invokeAction(method, arguments));
}

std::optional<ActionError> RemoteControl::orUnsaved(const std::optional<ActionError>& failure) {
  // The action's own refusal comes first and skips the write.
  if (failure) return failure;
  library::CardLibrary& library = model_.library();
  if (!library.flush()) return error("CannotSave", library.saveProblem().english());
  return std::nullopt;
}

void RemoteControl::answerOnceStored(const std::optional<ActionError>& failure,
                                     std::function<void(const std::optional<ActionError>&)> answer) {
  if (failure) {
    answer(failure);
    return;
  }
  // The callback holds the library and not `this`, so it does not depend on this object still
  // being there when the write ends.
  library::CardLibrary* library = &model_.library();
  library->flushThen([library, answer = std::move(answer)] {
    // Read after the flush, so it tells how that write went. An empty text means stored.
    const QString problem = library->saveProblem().english();
    answer(problem.isEmpty() ? std::nullopt : std::optional<ActionError>(error("CannotSave", problem)));
  });
}

std::optional<ActionError> RemoteControl::invokeAction(const QString& method, const QVariantList& arguments) {
  // value() gives an invalid QVariant for a missing argument, which converts to 0, false or an
  // empty string. So LoadCard without a number is refused as card 0, and TakeCard with only a
  // number cuts. A new action needs a line below as well as its slot.
  const auto integer = [&](int i) { return arguments.value(i).toInt(); };
  if (method == QLatin1String("Cut")) return cut();
  if (method == QLatin1String("Fade")) return fade();
  if (method == QLatin1String("LoadCard")) return loadCard(integer(0));
  if (method == QLatin1String("LoadCardById")) return loadCardById(arguments.value(0).toString());
  if (method == QLatin1String("LoadCamera")) return loadCamera();
  if (method == QLatin1String("TakeCard")) return takeCard(integer(0), arguments.value(1).toBool());
  if (method == QLatin1String("SetCaption")) return setCaption(arguments.value(0).toString());
  if (method == QLatin1String("RecordLoop")) return recordLoop(integer(0));
  if (method == QLatin1String("GrabStill")) return grabStill();
  if (method == QLatin1String("SetInset"))
    return setInset(arguments.value(0).toBool(), arguments.value(1).toString(), arguments.value(2).toString());
  return error("InvalidArgument", QStringLiteral("No action %1").arg(method));
}

void RemoteControl::raiseWindow() {
  window_.show();
  // Clears only the minimized bit, so a window that was maximized before it was minimized comes
  // back maximized.
  window_.setWindowState((window_.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window_.raise();
  window_.activateWindow();
}

void RemoteControl::openFiles(const QStringList& paths,
                              std::function<void(const std::optional<ActionError>&)> done) {
  // Shared by the callbacks of all files in one call; it lives until the last of them is gone.
  struct Progress {
    qsizetype left;
    std::optional<ActionError> failure;
    std::function<void(const std::optional<ActionError>&)> done;
  };
  // Checked here too, because openFiles() is public and can be called without going through Open.
  if (paths.size() > kMostFilesPerOpen) {
    if (done) done(tooManyFiles(paths.size()));
    return;
  }
  auto progress = std::make_shared<Progress>(Progress{paths.size(), std::nullopt, std::move(done)});
  QPointer<RemoteControl> weak(this);
  const auto finishOne = [progress, weak](const std::optional<ActionError>& failure) {
    // Keeps the first failure to arrive and lets the other files go on. With three files of which
    // the second fails, `left` goes 3, 2, 1, 0 and `done` runs once, with that failure.
    if (failure && !progress->failure) progress->failure = failure;
    if (--progress->left > 0) return;
    if (!progress->done) return;
    // The imports can outlast this object. The caller still gets its answer then, but without the
    // wait for the library.
    if (!weak) {
      progress->done(progress->failure);
      return;
    }
    weak->answerOnceStored(progress->failure, progress->done);
  };
  if (paths.isEmpty()) {
    // The refusal counts as one finished file, so `left` goes from 1 to 0 and the answer takes the
    // same way out as the others.
    progress->left = 1;
    finishOne(error("NotAPicture", QStringLiteral("No local picture or movie file to open")));
    return;
  }
  for (const QString& path : paths) {
    // A movie is answered once its headers are read; it becomes a loop card when converted.
    model_.videoStage().importFile(path, false, true, [finishOne](const QString& problem, bool movie) {
      // The importer says whether it took the file for a movie, and that picks the error name; an
      // empty problem means the file was accepted.
      finishOne(problem.isEmpty() ? std::nullopt
                                  : std::optional<ActionError>(error(movie ? "NotAMovie" : "NotAPicture", problem)));
    });
  }
}

QString RemoteControl::upNextKind() const { return kindOf(model_.videoStage().draft()); }
QString RemoteControl::upNextCaption() const { return model_.videoStage().draft().caption; }
int RemoteControl::upNextCard() const { return cardNumberOf(model_.library(), model_.videoStage().draft()); }
QString RemoteControl::onAirKind() const {
  // Absent while nothing is on air; the three On Air readers then give "none", an empty caption
  // and card 0.
  const auto& live = model_.videoStage().live();
  return live ? kindOf(*live) : QStringLiteral("none");
}
QString RemoteControl::onAirCaption() const {
  const auto& live = model_.videoStage().live();
  return live ? live->caption : QString();
}
int RemoteControl::onAirCard() const {
  const auto& live = model_.videoStage().live();
  return live ? cardNumberOf(model_.library(), *live) : 0;
}
bool RemoteControl::differs() const { return model_.videoStage().draftDiffersFromLive(); }
int RemoteControl::cardCount() const { return int(model_.library().cards().size()); }
QString RemoteControl::recorderState() const {
  const recording::LoopRecorder& recorder = model_.loopRecorder();
  return recorder.stateText();
}
QString RemoteControl::cameraStatus() const { return model_.feeder().status().english(); }
QString RemoteControl::upNextInset() const {
  return insetOf(model_.videoStage().draftInset(), model_.videoStage().draft());
}
QString RemoteControl::onAirInset() const {
  return insetOf(model_.videoStage().liveInset(), model_.videoStage().live());
}
QString RemoteControl::liveCameraState() const { return liveCameraStateName(model_.liveCamera().state()); }
QString RemoteControl::liveCameraStatus() const { return model_.liveCamera().status().english(); }
QString RemoteControl::liveCameraName() const {
  const recording::LiveCamera& camera = model_.liveCamera();
  return camera.state() == recording::LiveCamera::State::off ? QString() : camera.cameraName();
}

// The keys must match the Q_PROPERTY names, since clients look up the announced values by them. A
// new property needs an entry here, and a signal connected in the constructor if it is to be
// announced.
QVariantMap RemoteControl::properties() const {
  return {{QStringLiteral("UpNextKind"), upNextKind()},       {QStringLiteral("UpNextCaption"), upNextCaption()},
          {QStringLiteral("UpNextCard"), upNextCard()},       {QStringLiteral("OnAirKind"), onAirKind()},
          {QStringLiteral("OnAirCaption"), onAirCaption()},   {QStringLiteral("OnAirCard"), onAirCard()},
          {QStringLiteral("Differs"), differs()},             {QStringLiteral("CardCount"), cardCount()},
          {QStringLiteral("RecorderState"), recorderState()}, {QStringLiteral("CameraStatus"), cameraStatus()},
          {QStringLiteral("UpNextInset"), upNextInset()},     {QStringLiteral("OnAirInset"), onAirInset()},
          {QStringLiteral("LiveCameraState"), liveCameraState()}, {QStringLiteral("LiveCameraStatus"), liveCameraStatus()},
          {QStringLiteral("LiveCameraName"), liveCameraName()}};
}

void RemoteControl::announceChanges() {
  const QVariantMap now = properties();
  QVariantMap changed;
  // Going through the new map alone is enough, because properties() always returns the same keys.
  for (auto it = now.cbegin(); it != now.cend(); ++it)
    if (announced_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  // Moves on even while unpublished, so changes made before publish() are not sent afterwards as
  // news.
  announced_ = now;
  if (changed.isEmpty() || !published_) return;
  // Built by hand because Qt D-Bus does not send PropertiesChanged for exported properties by
  // itself.
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
  // The order is fixed by the standard signal: interface, changed values, then names whose values
  // were dropped. The last list is empty because each change carries its new value.
  signal << QString::fromLatin1(kInterfaceName) << changed << QStringList();
  QDBusConnection::sessionBus().send(signal);
}

void RemoteControl::reply(const std::optional<ActionError>& failure) {
  // The slots can also be called directly from C++; there is no message to answer then, and
  // message() and connection() are valid only during a bus call.
  if (!calledFromDBus()) return;
  setDelayedReply(true);
  // Copies the message and the connection for the same reason: the answer may be sent after the
  // slot has returned.
  answerOnceStored(failure, [call = message(), bus = connection()](const std::optional<ActionError>& answer) mutable {
    bus.send(answer ? call.createErrorReply(answer->name, answer->message) : call.createReply());
  });
}

// In each slot the action has run to its end before reply() starts, so Up Next and On Air are
// already changed while the answer waits for the write. The slots return void: success is an empty
// reply, and a refusal a D-Bus error.
void RemoteControl::Cut() { reply(cut()); }
void RemoteControl::Fade() { reply(fade()); }
void RemoteControl::LoadCard(int index) { reply(loadCard(index)); }
void RemoteControl::LoadCardById(const QString& id) { reply(loadCardById(id)); }
void RemoteControl::LoadCamera() { reply(loadCamera()); }
void RemoteControl::TakeCard(int index, bool fadeIn) { reply(takeCard(index, fadeIn)); }
void RemoteControl::SetCaption(const QString& text) { reply(setCaption(text)); }
void RemoteControl::RecordLoop(int seconds) { reply(recordLoop(seconds)); }
void RemoteControl::GrabStill() { reply(grabStill()); }
void RemoteControl::SetInset(bool on, const QString& corner, const QString& size) { reply(setInset(on, corner, size)); }

}  // namespace tamberlo::shell

#include "remote_control.moc"
