// Remote control of the running Tamberlo: the actions a person takes in the window, offered on the
// session bus as org.tamberlo.Tamberlo (object /org/tamberlo/Tamberlo; its description ships as
// resources/dbus/org.tamberlo.Tamberlo.xml), with read-only properties and PropertiesChanged, and
// org.freedesktop.Application so the desktop can start or raise Tamberlo and open pictures in it.
// The same actions run locally for command-line actions given to a Tamberlo that is starting.
//
// Main thread only. Each action goes through the stage, the library and the application model,
// as the window's own controls do, except that takes and Up Next changes are coalesced: they
// change On Air and Up Next at once (so answers and properties follow the calls in order), while
// the pictures are made once per event-loop turn for the latest state, whatever the call rate.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace tamberlo::model {
class AppModel;
}  // namespace tamberlo::model

namespace tamberlo::shell {

class MainWindow;

inline constexpr const char* kServiceName = "org.tamberlo.Tamberlo";
inline constexpr const char* kObjectPath = "/org/tamberlo/Tamberlo";
inline constexpr const char* kInterfaceName = "org.tamberlo.Tamberlo";

// Why an action could not be done: a D-Bus error name and a message for people.
struct ActionError {
  QString name;  // "org.tamberlo.Tamberlo.Error.NoSuchCard"
  QString message;
};

class RemoteControl : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.tamberlo.Tamberlo")
  Q_PROPERTY(QString UpNextKind READ upNextKind)
  Q_PROPERTY(QString UpNextCaption READ upNextCaption)
  Q_PROPERTY(int UpNextCard READ upNextCard)
  Q_PROPERTY(QString OnAirKind READ onAirKind)
  Q_PROPERTY(QString OnAirCaption READ onAirCaption)
  Q_PROPERTY(int OnAirCard READ onAirCard)
  Q_PROPERTY(bool Differs READ differs)
  Q_PROPERTY(int CardCount READ cardCount)
  Q_PROPERTY(QString RecorderState READ recorderState)
  Q_PROPERTY(QString CameraStatus READ cameraStatus)
  Q_PROPERTY(QString UpNextInset READ upNextInset)
  Q_PROPERTY(QString OnAirInset READ onAirInset)
  Q_PROPERTY(QString LiveCameraState READ liveCameraState)
  Q_PROPERTY(QString LiveCameraStatus READ liveCameraStatus)
  Q_PROPERTY(QString LiveCameraName READ liveCameraName)

 public:
  // The most files one Open takes: each is read and decoded in turn on the import thread and then
  // shown, and the caller waits for all of them, so thousands would hold it for minutes.
  static constexpr int kMostFilesPerOpen = 100;

  explicit RemoteControl(MainWindow& window, QObject* parent = nullptr);
  ~RemoteControl() override;

  // Claims the well-known name on the session bus. False (said once in the log) when there is no
  // bus or the name is taken: the window works on without remote control.
  bool publish();

  // The actions, for D-Bus and for the command line alike: absent when done.
  std::optional<ActionError> cut();
  std::optional<ActionError> fade();
  std::optional<ActionError> loadCard(int index);
  std::optional<ActionError> loadCardById(const QString& id);
  // The live camera into Up Next (it keeps the caption typed over it when it is Up Next already);
  // refused, with nothing changed, while no camera is listed.
  std::optional<ActionError> loadCamera();
  std::optional<ActionError> takeCard(int index, bool fade);
  std::optional<ActionError> setCaption(const QString& text);
  std::optional<ActionError> recordLoop(int seconds);
  std::optional<ActionError> grabStill();
  // The camera in a corner over Up Next's card: on or off, with a corner and a size by name
  // (empty: as they are).
  std::optional<ActionError> setInset(bool on, const QString& corner, const QString& size);
  // The action named as its D-Bus method ("TakeCard") with its arguments.
  std::optional<ActionError> invoke(const QString& method, const QVariantList& arguments);
  void raiseWindow();
  // Makes each picture file Up Next's picture in turn, and each movie file a new loop card (and
  // Up Next) once it is converted in the background; `done` runs once all are checked (pictures
  // stored, movies read from their headers), with the first refusal (NotAPicture, NotAMovie) or
  // a library that cannot save them. Every file is looked at (opened, read, decoded)
  // on the library's import thread only: here each costs a post, and later the picture shown.
  // More than kMostFilesPerOpen files are refused as a whole, before any is looked at.
  void openFiles(const QStringList& paths, std::function<void(const std::optional<ActionError>&)> done = {});

  QString upNextKind() const;
  QString upNextCaption() const;
  int upNextCard() const;
  QString onAirKind() const;
  QString onAirCaption() const;
  int onAirCard() const;
  bool differs() const;
  int cardCount() const;
  QString recorderState() const;
  QString cameraStatus() const;
  // "off", or the corner and size ("bottom-right medium").
  QString upNextInset() const;
  QString onAirInset() const;
  // What the live camera is doing: "off" (not in use), "starting", "live" or "unavailable"; its
  // status line ("Live from Desk Camera", "Desk Camera stopped sending video", "No camera
  // found"; empty when off); the name of the camera it shows or last tried (empty when off).
  QString liveCameraState() const;
  QString liveCameraStatus() const;
  QString liveCameraName() const;
  // Every property by name, as PropertiesChanged and `tamberlo --status` report them.
  QVariantMap properties() const;

 public slots:
  void Cut();
  void Fade();
  void LoadCard(int index);
  void LoadCardById(const QString& id);
  void LoadCamera();
  void TakeCard(int index, bool fade);
  void SetCaption(const QString& text);
  void RecordLoop(int seconds);
  void GrabStill();
  void SetInset(bool on, const QString& corner, const QString& size);

 private:
  void reply(const std::optional<ActionError>& error);
  std::optional<ActionError> invokeAction(const QString& method, const QVariantList& arguments);
  // `failure`, else a library that cannot store what the action changed: the action is not done
  // as far as the person is concerned, so it is not answered as success. orUnsaved waits for the
  // write; answerOnceStored answers later and leaves the main thread to the camera meanwhile.
  std::optional<ActionError> orUnsaved(const std::optional<ActionError>& failure);
  void answerOnceStored(const std::optional<ActionError>& failure,
                        std::function<void(const std::optional<ActionError>&)> answer);
  void announceChanges();
  // Why a recording or a still cannot start now, in remote control's words; absent when it can.
  std::optional<ActionError> refusedCapture() const;
  std::optional<ActionError> refusedStart() const;

  MainWindow& window_;
  model::AppModel& model_;
  QVariantMap announced_;
  bool published_ = false;
};

}  // namespace tamberlo::shell
