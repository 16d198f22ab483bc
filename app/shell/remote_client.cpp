/*
 * Turns command-line requests into method calls on a running instance over the session bus, and
 * prints its status or errors. handOverBeforeStart() provides a short-lived application object,
 * and handOverToRunningInstance() looks for the service and returns an exit status, or nothing
 * when the caller should start up itself. Session makes the bus calls. runRequests() knows no bus:
 * it picks the methods and their order and hands them to a callback, which is how main() can run
 * the same requests on its own window.
 */
#include "app/shell/remote_client.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <cstdio>

#include "app/shell/remote_control.h"
#include "platform/base/yes_no.h"

namespace tamberlo::shell {
namespace {

// Bounds the calls made through Session::call(); activate() and properties() use interfaces of
// their own, which keep QtDBus's default.
constexpr int kCallTimeoutMs = 5000;

// The pointer goes into a RemoteRequest and is dereferenced by has() and runRequests(), so the
// list must outlive the requests and the option must be in it.
const RemoteAction* actionNamed(std::string_view option) {
  for (const RemoteAction& action : remoteActions())
    if (action.option == option) return &action;
  return nullptr;
}

bool has(const std::vector<RemoteRequest>& requests, std::string_view option) {
  for (const RemoteRequest& request : requests)
    if (request.action->option == option) return true;
  return false;
}

// A number the user typed: the whole word must be one.
std::optional<int> number(const std::string& text) {
  bool ok = false;
  // "10" gives 10, while "10s", an empty word or a value beyond int gives nothing. "-3" passes:
  // the range is not tested here.
  const int value = QString::fromStdString(text).toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

class Session {
 public:
  explicit Session(QDBusConnection bus)
      : bus_(bus),
        control_(QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
                 QString::fromLatin1(kInterfaceName), bus) {
    control_.setTimeout(kCallTimeoutMs);
  }

  // Runs one method; prints its error and returns false when the instance refused it.
  bool call(const char* method, const QVariantList& arguments = {}) {
    // Blocks until the answer comes, as no event loop runs here. A timeout also comes back as an
    // error message, so a silent instance counts as a refusal.
    const QDBusMessage answer = control_.callWithArgumentList(QDBus::Block, QString::fromLatin1(method), arguments);
    if (answer.type() != QDBusMessage::ErrorMessage) return true;
    std::fprintf(stderr, "tamberlo: %s\n", qUtf8Printable(answer.errorMessage()));
    return false;
  }

  bool activate() {
    QDBusInterface application(QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
                               QStringLiteral("org.freedesktop.Application"), bus_);
    const QDBusMessage answer = application.call(QStringLiteral("Activate"), QVariantMap());
    return answer.type() != QDBusMessage::ErrorMessage;
  }

  std::optional<QVariantMap> properties() {
    QDBusInterface props(QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
                         QStringLiteral("org.freedesktop.DBus.Properties"), bus_);
    const QDBusReply<QVariantMap> reply = props.call(QStringLiteral("GetAll"), QString::fromLatin1(kInterfaceName));
    if (!reply.isValid()) {
      std::fprintf(stderr, "tamberlo: %s\n", qUtf8Printable(reply.error().message()));
      return std::nullopt;
    }
    return reply.value();
  }

 private:
  QDBusConnection bus_;
  QDBusInterface control_;
};

// Builds one side's text from the properties sharing a prefix: with "OnAir", a kind of "movie",
// caption "Hello" and card 3 read movie "Hello" (card 3). Empty captions and card numbers below 1
// are left out.
QString side(const QVariantMap& p, const char* prefix) {
  const QString kind = p.value(QLatin1String(prefix) + QStringLiteral("Kind")).toString();
  if (kind == QLatin1String("none")) return QStringLiteral("nothing");
  QString text = kind;
  const QString caption = p.value(QLatin1String(prefix) + QStringLiteral("Caption")).toString();
  if (!caption.isEmpty()) text += QStringLiteral(" \"%1\"").arg(caption);
  const int card = p.value(QLatin1String(prefix) + QStringLiteral("Card")).toInt();
  if (card > 0) text += QStringLiteral(" (card %1)").arg(card);
  return text;
}

QJsonObject sideJson(const QVariantMap& p, const char* prefix) {
  const int card = p.value(QLatin1String(prefix) + QStringLiteral("Card")).toInt();
  return {{"kind", p.value(QLatin1String(prefix) + QStringLiteral("Kind")).toString()},
          {"caption", p.value(QLatin1String(prefix) + QStringLiteral("Caption")).toString()},
          {"card", card > 0 ? QJsonValue(card) : QJsonValue()}};
}

// The live camera in a few words: "not in use", what it shows, or why it shows nothing.
QString liveCameraLine(const QVariantMap& p) {
  const QString state = p.value("LiveCameraState").toString();
  const QString status = p.value("LiveCameraStatus").toString();
  if (state == QLatin1String("off")) return QStringLiteral("not in use");
  if (state == QLatin1String("unavailable")) return QStringLiteral("unavailable: %1").arg(status);
  return status;
}

QJsonObject liveCameraJson(const QVariantMap& p) {
  const QString name = p.value("LiveCameraName").toString();
  return {{"state", p.value("LiveCameraState").toString()},
          {"status", p.value("LiveCameraStatus").toString()},
          {"name", name.isEmpty() ? QJsonValue() : QJsonValue(name)}};
}

void printStatus(const QVariantMap& p, bool json) {
  // A Tamberlo from before the live camera had its properties answers without them.
  const bool liveCamera = p.contains("LiveCameraState");
  if (json) {
    QJsonObject status{{"upNext", sideJson(p, "UpNext")},
                       {"onAir", sideJson(p, "OnAir")},
                       {"differs", p.value("Differs").toBool()},
                       {"cards", p.value("CardCount").toInt()},
                       {"recorder", p.value("RecorderState").toString()},
                       {"camera", p.value("CameraStatus").toString()}};
    // Left out altogether when unsupported, so a script can tell that from a camera that is "off".
    if (liveCamera) status.insert("liveCamera", liveCameraJson(p));
    std::fputs(QJsonDocument(status).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    return;
  }
  std::printf("Up Next: %s\n", qUtf8Printable(side(p, "UpNext")));
  std::printf("On Air:  %s\n", qUtf8Printable(side(p, "OnAir")));
  std::printf("Camera:  %s\n", qUtf8Printable(p.value("CameraStatus").toString()));
  if (liveCamera) std::printf("Live camera: %s\n", qUtf8Printable(liveCameraLine(p)));
  const QString recorder = p.value("RecorderState").toString();
  if (!recorder.isEmpty()) std::printf("Capture: %s\n", qUtf8Printable(recorder));
}

}  // namespace

// Walks the requests in order and stops at the first failure; those before it stay done. The
// callback decides where a method runs: on the bus for a hand-over, or in main()'s own window.
bool runRequests(const std::vector<RemoteRequest>& requests, const ActionCall& call) {
  const bool switches = has(requests, "--cut") || has(requests, "--fade");
  // A card with a switch becomes one TakeCard call at the card's place: "--cut --card 3" skips the
  // cut and calls TakeCard(3, false). If both switches are given, the fade wins.
  const bool takeCard = has(requests, "--card") && switches;
  // --camera with --cut or --fade: the camera is loaded, the other actions (a --caption for it)
  // are done, and then it goes on air, wherever the words stand.
  const bool takeCamera = has(requests, "--camera") && switches;
  // Tested ahead of the loop, so a contradictory line changes nothing.
  if (has(requests, "--card") && has(requests, "--camera")) {
    std::fprintf(stderr, "tamberlo: --card and --camera both choose Up Next: give one of them\n");
    return false;
  }
  for (const RemoteRequest& request : requests) {
    const std::string_view option = request.action->option;
    // Stays true for options without a branch here, such as --status and --json, which the
    // hand-over deals with afterwards.
    bool done = true;
    if (option == "--card") {
      const auto index = number(request.value);
      if (!index) {
        std::fprintf(stderr, "tamberlo: --card takes a card number, not %s\n", request.value.c_str());
        return false;
      }
      done = takeCard ? call("TakeCard", {*index, has(requests, "--fade")}) : call("LoadCard", {*index});
    } else if (option == "--camera") {
      done = call("LoadCamera", {});
    } else if ((option == "--cut" || option == "--fade") && (takeCard || takeCamera)) {
      continue;  // carried out with --card or --camera
    } else if (option == "--cut") {
      done = call("Cut", {});
    } else if (option == "--fade") {
      done = call("Fade", {});
    } else if (option == "--caption") {
      done = call("SetCaption", {QString::fromStdString(request.value)});
    } else if (option == "--record") {
      const auto seconds = number(request.value);
      if (!seconds) {
        std::fprintf(stderr, "tamberlo: --record takes a number of seconds, not %s\n", request.value.c_str());
        return false;
      }
      done = call("RecordLoop", {*seconds});
    } else if (option == "--still") {
      done = call("GrabStill", {});
    }
    if (!done) return false;
  }
  // With "--fade --camera --caption Hi" the loop loads the camera and sets the caption, and the
  // fade comes here, last.
  if (takeCamera) return call(has(requests, "--fade") ? "Fade" : "Cut", {});
  return true;
}

std::vector<RemoteRequest> launchSettingsAsActions(const std::vector<std::string>& arguments) {
  std::vector<RemoteRequest> requests;
  // Every neighbouring pair is tried as key and value: "-recordLoop 10" gives a --record request,
  // "-recordLoop 0" or "-recordLoop x" none. The test i + 1 < size() also holds for an empty list,
  // where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    const std::string& key = arguments[i];
    const std::string& value = arguments[i + 1];
    if (key == "-recordLoop" && number(value).value_or(0) > 0) requests.push_back({actionNamed("--record"), value});
    if (key == "-grabStill" && parseYesNo(value).value_or(false))
      requests.push_back({actionNamed("--still"), {}});
  }
  return requests;
}

// An empty result tells the caller to start a Tamberlo of its own; 0 means the requests were
// carried out, 1 that something failed.
std::optional<int> handOverToRunningInstance(const CommandLine& line, const std::vector<std::string>& arguments) {
  const bool wantsStatus = has(line.remoteRequests, "--status");
  // A connection of its own, closed when done: the application object of this hand-over goes
  // before the window's, and the window's remote control must start from a fresh session bus.
  const QString connectionName = QStringLiteral("tamberlo-hand-over");
  // Declared ahead of the bus and the session, so it is destroyed after them, on every return
  // path.
  struct Closer {
    QString name;
    ~Closer() { QDBusConnection::disconnectFromBus(name); }
  } closer{connectionName};
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
  // The order matters: without a connection interface() is null, and the && chain stops before
  // using it.
  const bool running = bus.isConnected() && bus.interface() &&
                       bus.interface()->isServiceRegistered(QString::fromLatin1(kServiceName)).value();
  if (!running) {
    // The requests are not lost: main() runs them on the window it then opens.
    if (!wantsStatus) return std::nullopt;
    std::fprintf(stderr, "tamberlo: Tamberlo is not running%s\n",
                 bus.isConnected() ? "" : " (no session bus to reach it on)");
    return 1;
  }
  Session session(bus);
  std::vector<RemoteRequest> requests = line.remoteRequests;
  if (requests.empty()) {
    // A plain start: the running window comes forward, and the launch settings act there.
    requests = launchSettingsAsActions(arguments);
    if (!session.activate()) std::fprintf(stderr, "tamberlo: the running Tamberlo did not answer\n");
  }
  if (!runRequests(requests, [&session](const char* method, const QVariantList& arguments) {
        return session.call(method, arguments);
      }))
    return 1;
  // Read after the requests, so "--card 3 --status" asks for the state once the card call has been
  // answered.
  if (wantsStatus) {
    const auto properties = session.properties();
    if (!properties) return 1;
    printStatus(*properties, has(line.remoteRequests, "--json"));
  }
  return 0;
}

std::optional<int> handOverBeforeStart(int argc, char** argv, const CommandLine& line,
                                       const std::vector<std::string>& arguments) {
  // QtDBus needs an application object, and a process may have only one at a time: this one is
  // gone on return, before main() makes its QApplication.
  QCoreApplication probe(argc, argv);
  return handOverToRunningInstance(line, arguments);
}

}  // namespace tamberlo::shell
