// The application model in a process of its own, driven line by line on standard input, for the
// tests that end it with a signal in the middle of its work. Set up as the program entry sets it
// up (the library folder claimed, SIGTERM and SIGINT quit), without a window.
//
// Commands, each answered on standard output once it has returned:
//   caption TEXT  Up Next becomes a caption card with TEXT       → "edited TEXT"
//   card TEXT     a saved card with caption TEXT is added        → "added ID"
//   burst         Up Next's caption changes every 2 ms for ever  → "bursting" after the first
// "ready" is printed once the model exists.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/library/card_library.h"
#include "app/library/library_lock.h"
#include "app/model/app_model.h"
#include "app/stage/stage.h"

using namespace tamberlo;

namespace {

void say(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

render::CardContent caption(const QString& text) { return {std::nullopt, text, std::nullopt}; }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const auto owner = model::AppModel::claimLibraryFolder();
  if (!owner) return model::AppModel::kLibraryInUseExitStatus;
  model::AppModel::quitOnTerminationSignals();
  model::AppModel model;

  QTimer burst;
  int burstEdits = 0;
  burst.setInterval(2);
  QObject::connect(&burst, &QTimer::timeout, [&] {
    model.videoStage().setDraft(caption(QStringLiteral("burst %1").arg(++burstEdits)));
    if (burstEdits == 1) say(QStringLiteral("bursting"));
  });

  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char bytes[512];
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    pending.append(bytes, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const QString line = QString::fromStdString(pending.substr(0, end));
      const QString command = line.section(QLatin1Char(' '), 0, 0);
      const QString text = line.section(QLatin1Char(' '), 1);
      if (command == QLatin1String("caption")) {
        model.videoStage().setDraft(caption(text));
        say(QStringLiteral("edited ") + text);
      } else if (command == QLatin1String("card")) {
        model.library().addCard(caption(text));
        say(QStringLiteral("added ") + model.library().cards().last().id.toString(QUuid::WithoutBraces).toUpper());
      } else if (command == QLatin1String("burst")) {
        burst.start();
      }
    }
  });
  say(QStringLiteral("ready"));
  return QApplication::exec();
}
